/*
 * Builds the text of a sample IBPT table in memory. A seeded generator supplies rates, wordings
 * and filler codes, while the closing columns (validity, version, source) are worked out once and
 * repeated on each line. GenerateIbptTable first splits the line count between goods, services and
 * items, then settles the sorted goods codes and their exception lines, and only then writes. The
 * draws share one random sequence, so adding, removing or moving one changes what follows it in
 * the table.
 */
#include "demo/ibpt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "demo/catalogue.h"
#include "ibpt/writer.h"
#include "platform/local_time.h"

namespace demo {
namespace {

// The columns after the percentages (ibpt::kFactColumns): validity around `madeOn`, key,
// version, source.
struct Tail {
  // The members hold finished text. Made on 10 December 2025, a table runs from 01/12/2025 to
  // 31/01/2026 and has version 25.2.A.
  explicit Tail(std::chrono::year_month_day madeOn) {
    using namespace std::chrono;
    const year_month_day from{madeOn.year(), madeOn.month(), day{1}};
    // Adding a month to a year_month_day_last keeps it on the last day, so January leads to 28 or
    // 29 February and December rolls into the next year.
    const year_month_day_last until{madeOn.year() / madeOn.month() / last + months{1}};
    std::snprintf(validFrom, sizeof validFrom, "%02u/%02u/%04d", static_cast<unsigned>(from.day()),
                  static_cast<unsigned>(from.month()), static_cast<int>(from.year()));
    std::snprintf(validUntil, sizeof validUntil, "%02u/%02u/%04d",
                  static_cast<unsigned>(until.day()), static_cast<unsigned>(until.month()),
                  static_cast<int>(until.year()));
    std::snprintf(version, sizeof version, "%02d.%d.A", static_cast<int>(madeOn.year()) % 100,
                  static_cast<unsigned>(madeOn.month()) <= 6 ? 1 : 2);
  }
  // The views point into this object's arrays, so the Tail must outlive their use.
  std::array<std::string_view, 5> Facts() const {
    return {validFrom, validUntil, "D3M0A1", version, "IBPT/empresometro.com.br"};
  }

  char validFrom[16];
  char validUntil[16];
  char version[16];
};

// Pieces of descriptions as the published tables word them, with the Windows-1252 bytes they
// carry: accented letters, the ellipsis (85), curly quotes (93, 94), the en dash (96) and the
// no-break space (A0).
constexpr std::string_view kGoods[] = {
    "Cavalos reprodutores, de ra\xE7"
    "a pura",
    "Outros animais vivos",
    "Carnes desossadas",
    "Leite e creme de leite",
    "Queijos frescos (n\xE3o curados)",
    "Tomates, frescos ou refrigerados",
    "Caf\xE9 n\xE3o torrado, n\xE3o descafeinado",
    "Arroz semibranqueado ou branqueado",
    "\xD3leo de soja, refinado",
    "A\xE7\xFA"
    "cares de cana, em bruto",
    "Chocolate e outras prepara\xE7\xF5"
    "es",
    "Massas aliment\xED"
    "cias n\xE3o cozidas",
    "Sucos de laranja, congelados",
    "\x93"
    "Whisky\x94"
    " e outras bebidas",
    "Sab\xF5"
    "es, produtos org\xE2nicos tensoativos",
    "Prepara\xE7\xF5"
    "es capilares \x96 xampus",
    "Sacos, bolsas e cartuchos de pol\xEDmeros de etileno",
    "Pneus novos de borracha",
    "Papel higi\xEAnico, em rolos",
    "Cadernos, agendas\x85",
    "Camisetas de malha, de algod\xE3o",
    "Cal\xE7"
    "ados com sola exterior de borracha",
    "Parafusos e pinos ou pernos, roscados",
    "Pilhas e baterias de pilhas el\xE9tricas",
    "Secadores de cabelo",
    "M\xE1quinas autom\xE1ticas port\xE1teis",
    "Bonecos que representem somente seres humanos",
    "Canetas esferogr\xE1"
    "ficas",
    "Outros",
    "Outras",
    "-- De peso\xA0"
    "n\xE3o superior a 1 kg",
};

constexpr std::string_view kServices[] = {
    "Servi\xE7os de consultoria em tecnologia da informa\xE7\xE3o",
    "Servi\xE7os de transporte rodovi\xE1rio de cargas",
    "Servi\xE7os de manuten\xE7\xE3o e repara\xE7\xE3o de m\xE1quinas",
    "Servi\xE7os de limpeza em pr\xE9"
    "dios",
    "Servi\xE7os de hospedagem em hot\xE9is",
    "Servi\xE7os de publicidade \x96 cria\xE7\xE3o",
};

// Values for the first rate column; goods and service lines carry the same value plus 2.00 in the
// second.
constexpr double kFederal[] = {4.20, 7.85, 9.25, 13.45, 15.45, 18.80, 22.10, 31.45, 42.68};
constexpr double kState[] = {0.00, 4.14, 7.00, 12.00, 18.00, 25.00};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}
  // Uniform in [0, n); the same on every platform, unlike the standard distributions.
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    // N is the array's own length, so the index stays in range and the divisor is not zero.
    return items[Below(static_cast<std::uint32_t>(N))];
  }

 private:
  std::mt19937 random_;
};

void AppendLine(std::string& table, std::string_view code, std::string_view ex,
                std::string_view kind, std::string_view text, std::array<double, 4> rates,
                const Tail& tail) {
  ibpt::AppendLine(table, {code, ex, kind, text, rates, tail.Facts()});
}

// Makes eight digits: two for the chapter, two from 01 to 90, one free digit, a fixed 0 and a
// two-digit ending. Chapter 5 with 12, 3 and "19" gives "05123019".
std::string RandomNcm(Generator& g) {
  static constexpr std::array<const char*, 8> kItems = {"00", "10", "11", "19",
                                                        "20", "90", "91", "99"};
  unsigned chapter = 1 + g.Below(97);
  if (chapter == 77) chapter = 76;  // a chapter the nomenclature keeps empty
  char code[16];
  std::snprintf(code, sizeof code, "%02u%02u%u0%s", chapter, 1 + g.Below(90), g.Below(10),
                kItems[g.Below(kItems.size())]);
  return code;
}

}  // namespace

std::string GenerateIbptTable(int dataLines, std::uint32_t seed,
                              std::optional<std::chrono::year_month_day> madeOn) {
  Generator g(seed);
  const Tail tail(madeOn.value_or(platform::LocalToday()));
  const int total = std::max(dataLines, 0);
  // Below 20 lines, all are goods. For 2000 the split is 180 services, 60 items and 1760 goods;
  // taking goods as the remainder keeps the total exact despite integer division.
  const int services = total >= 20 ? total * 9 / 100 : 0;
  const int items = total >= 20 ? total * 3 / 100 : 0;
  const int goodsLines = total - services - items;

  // Distinct codes first, then exception lines for some of them up to the count asked for.
  std::set<std::string> codes;
  if (goodsLines > 0) codes.insert("00000000");
  const auto absent = AbsentCodes();
  // About 3% of the goods lines are kept for exceptions: 1760 sets aside 52 and leaves 1708
  // distinct codes.
  const int plainLines = goodsLines - goodsLines * 3 / 100;
  for (const CatalogueItem& item : Catalogue()) {
    // A small table stops here with only part of the catalogue.
    if (static_cast<int>(codes.size()) >= plainLines) break;
    codes.insert(std::string(item.ncm));
  }
  // The set swallows repeated codes, so its size, not the number of draws, decides when to stop.
  // Codes from AbsentCodes are turned away because some generated products carry them as codes the
  // table lacks.
  while (static_cast<int>(codes.size()) < plainLines) {
    std::string code = RandomNcm(g);
    if (std::find(absent.begin(), absent.end(), code) == absent.end()) codes.insert(code);
  }
  std::vector<std::string> ordered(codes.begin(), codes.end());
  std::map<std::string, int> exceptionLines;
  int exceptionBudget = goodsLines - static_cast<int>(ordered.size());
  while (exceptionBudget > 0 && ordered.size() > 1) {
    // Sorting puts "00000000" first, and index 0 is skipped so that this code gets no exceptions.
    // The size test above also keeps Below from a zero divisor.
    const std::string& code = ordered[1 + g.Below(static_cast<std::uint32_t>(ordered.size() - 1))];
    const int more = std::min(exceptionBudget, 1 + static_cast<int>(g.Below(3)));
    // A code drawn again adds to its count, and the numbering below runs on from 01, so no
    // exception number repeats within a code.
    exceptionLines[code] += more;
    exceptionBudget -= more;
  }

  std::string table;
  ibpt::AppendHeader(table);
  table.reserve(static_cast<std::size_t>(total) * 150 + table.size());
  for (const std::string& code : ordered) {
    const double federal = g.Pick(kFederal);
    const double state = g.Pick(kState);
    const std::string_view text =
        code == "00000000" ? "PRODUTO NAO ESPECIFICADO NA LISTA DE NCM" : g.Pick(kGoods);
    AppendLine(table, code, "", "0", text, {federal, federal + 2.00, state, 0.00}, tail);
    const auto found = exceptionLines.find(code);
    const int extra = found == exceptionLines.end() ? 0 : found->second;
    for (int ex = 1; ex <= extra; ++ex) {
      char exText[12];
      std::snprintf(exText, sizeof exText, "%02d", ex);
      // Drawn in the order the sample table has always drawn them, so that a seed gives the same
      // bytes as before.
      const double exFederal = g.Pick(kFederal);
      const double exState = g.Pick(kState);
      const std::string exGoods = "Ex " + std::string(exText) + " - " + std::string(g.Pick(kGoods));
      AppendLine(table, code, exText, "0", exGoods, {exFederal, exFederal + 2.00, exState, 0.00},
                 tail);
    }
  }
  for (int i = 0; i < services; ++i) {
    char code[16];
    // Each group of digits advances when the one after it wraps, which keeps the first 108000
    // service codes distinct: i = 5 gives "101010220", from 1, 01, 01, 02 and 20.
    std::snprintf(code, sizeof code, "1%02d%02d%02d%02d", 1 + i / 4000 % 27, 1 + i / 100 % 40,
                  1 + i / 4 % 25, 10 * (i % 4) + 10);
    const double federal = g.Pick(kFederal);
    // Two decimals, from 2.00 to 4.99.
    const double municipal = 2.00 + g.Below(300) / 100.0;
    AppendLine(table, code, "", "1", g.Pick(kServices), {federal, federal + 2.00, 0.00, municipal},
               tail);
  }
  for (int i = 0; i < items; ++i) {
    char code[8];
    // Twenty entries to a group: i = 25 gives "0206", and codes repeat only after 800 items.
    std::snprintf(code, sizeof code, "%02d%02d", 1 + i / 20 % 40, 1 + i % 20);
    const double municipal = 2.00 + g.Below(300) / 100.0;
    AppendLine(table, code, "", "2", g.Pick(kServices), {13.45, 15.45, 0.00, municipal}, tail);
  }
  return table;
}

}  // namespace demo
