#pragma once

// The names the update and its undo use to reach the two tables.
namespace update {

inline constexpr const char* kProductIndex = "idxCadproDescricao";  // the products' walk order
inline constexpr const char* kPrimaryIndex = "";

// The four percentages, NCM field and the product field it is copied to, in the order they are
// copied.
inline constexpr const char* kNcmRates[] = {"PercAproxTrib", "PercAproxTribImp", "PercAproxTribEst",
                                            "PercAproxTribMun"};
inline constexpr const char* kProductRates[] = {"PercTotalImpostos", "PercTotalImpostosImp",
                                                "PercTotalImpostosEst", "PercTotalImpostosMun"};

}  // namespace update
