/*
 * Keeps the demo's goods, absent codes and brand names in constant arrays and hands them out as
 * spans. The arrays and the literals behind them live for the whole run, so callers may hold on to
 * the views, and nothing is allocated or copied. Accented letters are single Windows-1252 bytes
 * written as hex escapes, so the text needs converting before it is used as UTF-8.
 */
#include "demo/catalogue.h"

namespace demo {
namespace {

// Columns are description, ncm, unit and category; all four are string views, so swapped columns
// still compile. A hex escape takes in every hex digit that follows it, which is why some literals
// are split: unsplit, the escape in "\xDA" "CAR" would run on through the C and the A. "FEIJ\xC3O"
// needs no split, as O is no hex digit. Codes stay text to keep leading zeros, as in "07133319".
constexpr CatalogueItem kCatalogue[] = {
    {"ARROZ BRANCO TIPO 1 5KG", "10063021", "UN", "MERCEARIA"},
    {"A\xC7\xDA"
     "CAR CRISTAL 1KG",
     "17019900", "UN", "MERCEARIA"},
    {"FEIJ\xC3O CARIOCA TIPO 1 1KG", "07133319", "UN", "MERCEARIA"},
    {"CAF\xC9 TORRADO E MO\xCD"
     "DO 500G",
     "09012100", "UN", "MERCEARIA"},
    {"LEITE UHT INTEGRAL 1L", "04012010", "LT", "LATIC\xCDNIOS"},
    {"P\xC3O DE FORMA TRADICIONAL 500G", "19052090", "UN", "PADARIA"},
    {"\xD3LEO DE SOJA 900ML", "15079011", "UN", "MERCEARIA"},
    {"MACARR\xC3O ESPAGUETE 500G", "19021900", "UN", "MERCEARIA"},
    {"SABONETE EM BARRA 90G", "34011190", "UN", "HIGIENE"},
    {"CANETA ESFEROGR\xC1"
     "FICA AZUL",
     "96081000", "UN", "PAPELARIA"},
    {"CADERNO UNIVERSIT\xC1RIO 200 FLS", "48202000", "UN", "PAPELARIA"},
    {"PILHA ALCALINA AA C/4", "85061019", "CX", "UTILIDADES"},
    {"CHINELO DE BORRACHA", "64022000", "PR", "VESTU\xC1RIO"},
    {"CAMISETA DE ALGOD\xC3O", "61091000", "UN", "VESTU\xC1RIO"},
    {"PARAFUSO SEXTAVADO 6MM", "73181500", "UN", "FERRAGENS"},
    {"REFRIGERANTE COLA 2L", "22021000", "UN", "BEBIDAS"},
    {"\xC1GUA MINERAL SEM G\xC1S 500ML", "22011000", "UN", "BEBIDAS"},
    {"CERVEJA LATA 350ML", "22030000", "UN", "BEBIDAS"},
    {"XAMPU ANTICASPA 350ML", "33051000", "UN", "HIGIENE"},
    {"CREME DENTAL 90G", "33061000", "UN", "HIGIENE"},
    {"PAPEL HIGI\xCANICO FOLHA DUPLA C/12", "48181000", "PC", "HIGIENE"},
    {"LEITE EM P\xD3 INTEGRAL 400G", "04022110", "UN", "LATIC\xCDNIOS"},
    {"FARINHA DE TRIGO 1KG", "11010010", "UN", "MERCEARIA"},
    {"CHOCOLATE AO LEITE 90G", "18063210", "UN", "DOCES"},
    {"GELATINA EM P\xD3 20G", "21069090", "UN", "DOCES"},
    {"CARNE BOVINA DESOSSADA", "02013000", "KG", "A\xC7OUGUE"},
    {"QUEIJO MU\xC7"
     "ARELA FATIADO",
     "04061010", "KG", "LATIC\xCDNIOS"},
    {"BALA DE GOMA 100G", "17049020", "UN", "DOCES"},
    {"SUCO DE LARANJA INTEGRAL 1L", "20091100", "UN", "BEBIDAS"},
    {"U\xCDSQUE 8 ANOS 1L", "22083020", "UN", "BEBIDAS"},
    {"SACO PARA LIXO 50L C/10", "39232190", "PC", "LIMPEZA"},
    {"SECADOR DE CABELO 1900W", "85163100", "UN", "ELETRO"},
    {"NOTEBOOK 14 POL 8GB", "84713012", "UN", "INFORM\xC1TICA"},
    {"BONECA ARTICULADA", "95030031", "UN", "BRINQUEDOS"},
    {"PNEU ARO 14 175/70", "40111000", "UN",
     "AUTOPE\xC7"
     "AS"},
    {"CH\xC1 PRETO 10 SACH\xCAS", "09024000", "CX", "MERCEARIA"},
    {"MARGARINA COM SAL 500G", "15171000", "UN", "LATIC\xCDNIOS"},
    {"TOMATE ITALIANO", "07020000", "KG", "HORTIFRUTI"},
};

// None of these may also stand in kCatalogue, whose codes the sample always holds, so check this
// list before giving a new product its code.
constexpr std::string_view kAbsentCodes[] = {"85171231", "02071200", "34022000",
                                             "85395200", "08030000", "04070011"};

// The same escape rule holds here: a name with A to F or a digit right after an accented letter
// has to be split.
constexpr std::string_view kBrands[] = {
    "BOA SAFRA",      "DONA \xC1UREA", "PRIMOR",    "S\xC3O JO\xC3O", "VALE VERDE",
    "ESTRELA DO SUL", "BELA VISTA",    "CAMPO BOM", "SABOR DE MINAS", "PONTE ALTA",
};

}  // namespace

// Each span takes its length from its array, so an added or removed entry changes the size callers
// see with no count to update.
std::span<const CatalogueItem> Catalogue() { return kCatalogue; }
std::span<const std::string_view> AbsentCodes() { return kAbsentCodes; }
std::span<const std::string_view> Brands() { return kBrands; }

}  // namespace demo
