/*
 * Builds the two table components with their field lists, and both functions return a new closed
 * TTable that the caller owns. The lists are used twice: TTable::Open looks up each declared name
 * in the stored table and checks its kind, and StoredLayout turns the same list into the schema
 * for a rebuilt table. A change to a name, class, size or the order here therefore changes both
 * what opens and what a rebuild writes.
 */
#include "tables/declarations.h"

#include <vector>

namespace tables {
namespace {

// The size limits text on its way in: with size 2, "CXA" is stored as "CX" at most. StoredLayout
// also makes it the width of the Alpha field.
FieldDecl String(const char* name, int size) { return {name, FieldClass::String, size}; }
// Size 0 means no cut applies; StoredLayout gives a Float field 8 bytes whatever is declared.
FieldDecl Float(const char* name) { return {name, FieldClass::Float, 0}; }
FieldDecl Integer(const char* name) { return {name, FieldClass::Integer, 0}; }

}  // namespace

// CodigoNCM has to stay first, because StoredLayout keys a rebuilt table on the first declared
// field alone.
std::unique_ptr<TTable> MakeCadNCM() {
  return std::make_unique<TTable>("tbCadNCM", "CADNCM.DB",
                                  std::vector<FieldDecl>{
                                      String("CodigoNCM", 8),
                                      Float("PercAproxTrib"),
                                      Float("PercAproxTribImp"),
                                      Float("PercAproxTribEst"),
                                      Float("PercAproxTribMun"),
                                  });
}

// Codigo comes first for the same reason, as the key of a rebuilt table. When an existing table is
// opened the order does not matter, since fields are bound by name, but one declared field that
// the stored table lacks makes the whole open fail.
std::unique_ptr<TTable> MakeCadpro() {
  return std::make_unique<TTable>(
      "tbCadpro", "CADPRO.DB",
      std::vector<FieldDecl>{
          String("Codigo", 20),
          String("Descricao", 70),
          String("Observacao", 255),
          String("Unidade", 2),
          String("Class1", 6),
          String("Class2", 6),
          String("Class3", 6),
          String("Class4", 6),
          Float("PercIPI"),
          String("CodTrib", 3),
          String("CodTribBalcao", 3),
          String("ClassFiscal", 2),
          String("SitTributaria", 3),
          Float("IcmsReduzido"),
          Float("IcmsIntra"),
          // The stored table's own BLOB size applies once open; 240 is only what is declared.
          {"Observacoes", FieldClass::Memo, 240},
          String("Status", 35),
          String("PesoUnidadeBalanca", 10),
          Integer("Validade"),
          Integer("DecimaisPreco"),
          {"DataAlter", FieldClass::Date, 0},
          {"HoraAlter", FieldClass::Time, 0},
          String("Consignacao", 1),
          String("Dollar", 1),
          String("Kit", 1),
          String("ListaPreco", 1),
          String("Categoria", 20),
          String("ClassFiscalExtenso", 30),
          Float("BaseIcmsRed"),
          String("Coleta", 1),
          String("Diversos", 20),
          String("RegraCalcICMS", 10),
          String("LojaVirtual", 1),
          Float("MVA"),
          String("ICMS_Origem", 1),
          String("ICMS_ModBC", 2),
          String("PIS_CST", 2),
          Float("PIS_Aliquota"),
          String("COFINS_CST", 2),
          Float("COFINS_Aliquota"),
          String("IPI_CST", 2),
          String("ICMS_ModBCST", 2),
          Float("ICMS_PercMargemAdicST"),
          Float("ICMS_PercRedBCST"),
          String("NCM", 10),
          String("CFOPVendaEstadual", 5),
          String("CFOPVendaInterEst", 5),
          String("CFOPEntrada", 5),
          String("BaseMoeda", 10),
          {"Imagem", FieldClass::Graphic, 0},
          Float("PercTotalImpostos"),
          Float("PercTotalImpostosImp"),
          Float("PercTotalImpostosEst"),
          Float("PercTotalImpostosMun"),
      });
}

}  // namespace tables
