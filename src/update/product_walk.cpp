#include "update/product_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paradox/table.h"
#include "tables/errors.h"
#include "tables/table.h"
#include "update/error_text.h"
#include "update/errors.h"
#include "update/table_fields.h"
#include "update/text.h"
#include "update/update_report.h"

namespace update {
namespace {

// What the NCM table holds for one ClassFiscalExtenso; looked up once per distinct code, as the
// table does not change during the walk.
struct NcmEntry {
  bool found = false;
  std::array<double, 4> rates{};
  std::string tableHas;  // not found: the code its digits alone make, when the table holds it
};

// Texts kept one after another in blocks that never move: per product a few bytes of place
// instead of three strings, and no block copied as the walk grows.
class TextStore {
 public:
  struct Place {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };
  Place Add(std::string_view a, std::string_view b, std::string_view c) {
    const std::size_t size = a.size() + b.size() + c.size();
    if (blocks_.empty() || blocks_.back().size() + size > blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockBytes, size));
    }
    std::string& block = blocks_.back();
    const Place place{static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(block.size())};
    block.append(a).append(b).append(c);
    return place;
  }
  std::string_view At(Place place, std::size_t skip, std::size_t size) const {
    return std::string_view(blocks_[place.block]).substr(place.offset + skip, size);
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  std::vector<std::string> blocks_;
};

// What a product's log line needs, kept from the pass in stored order until the log is written:
// its description as stored (the progress list shows it so), its code and NCM trimmed.
struct ProductFacts {
  TextStore::Place texts;
  std::uint16_t descricaoBytes = 0;
  std::uint16_t codigoBytes = 0;
  std::uint16_t ncmBytes = 0;
  bool changes = false;  // its rates were not already the new ones
  bool placed = false;   // logged at its place in the description index's order
  const NcmEntry* entry = nullptr;
  std::uint64_t rewrite = 0;  // the number of its rewrite among the table's changes; 0: none needed
};

// A product as its current record stands (browsed, or read again for an edit).
struct Worked {
  std::string descricao;
  std::string codigo;
  std::string ncm;
  const NcmEntry* entry = nullptr;
  bool changes = false;
  bool write = false;  // a stored byte would differ
};

class ProductPass {
 public:
  ProductPass(const ProductWalkTables& tables, ProgressList& lb1, LogList& lb2,
              UpdateResult& result)
      : ncmTable_(tables.tbCadNCM),
        products_(tables.tbCadpro),
        order_(tables.order),
        ncmRates_(tables.ncmRates),
        lb1_(lb1),
        lb2_(lb2),
        result_(result),
        codigo_(products_.FieldByName("Codigo")),
        descricao_(products_.FieldByName("Descricao")),
        ncm_(products_.FieldByName("ClassFiscalExtenso")) {
    for (std::size_t i = 0; i < std::size(kNcmRates); ++i) {
      from_[i] = &ncmTable_.FieldByName(kNcmRates[i]);
      to_[i] = &products_.FieldByName(kProductRates[i]);
    }
  }

  // False when it stopped on request. Throws what stopped it otherwise, with `worked_` saying
  // where.
  bool Walk(const std::function<bool()>& stopRequested) {
    bool ended = true;
    bool passed = false;
    try {
      // A search in one table and a rewrite in the other for every product: both keep their
      // locks between operations. The scopes' end writes what the batch keeps, so that the log
      // is written once every rewrite is on the disk; a failure there is reported as the walk's.
      tables::TTable::BatchScope ncmBatch(ncmTable_);
      tables::TTable::BatchScope productBatch(products_);
      ended = Pass(stopRequested);
      passed = true;
    } catch (...) {
      if (passed) {
        // The last slice could not be written: nothing is left to write, and the table goes as it
        // would have after its last product.
        atProduct_ = false;
        try {
          products_.Close();
        } catch (const std::exception&) {
          // The failed write is the one to report.
        }
      }
      throw;
    }
    atProduct_ = false;
    return ended;
  }

  // Closes the product table once its log is written.
  void Close() {
    products_.Close();
    products_.SetIndexName(kProductIndex);
  }

 private:
  bool Pass(const std::function<bool()>& stopRequested) {
    products_.Open();
    // The log's order, read from the index alone before anything is written: an index that
    // cannot lead to every product stops the update here, unless it was read at opening.
    // An order taken once is gone: a second walk reads its own.
    const bool given = order_ != nullptr && order_->entries > 0;
    ProductOrder order =
        given ? std::exchange(*order_, ProductOrder{}) : ReadProductOrder(products_);
    order_ = nullptr;
    orderText_ = std::move(order.identities);
    identityBytes_ = order.identityBytes;
    indexEntries_ = order.entries;
    facts_.reserve(indexEntries_);
    PlaceOrder();
    products_.SetIndexName(kPrimaryIndex);
    products_.First();
    bool ended = true;
    while (!products_.Eof()) {
      // Between two products, so that every product handled is written whole when the batch ends.
      if (stopRequested()) {
        ended = false;
        break;
      }
      Handle();
      if (facts_.size() % 1024 == 0) lb1_.StillWorking();
      products_.Next();
    }
    return ended;
  }

 public:
  // The progress list and the log in description order, and the counters and problems with them,
  // for every product the walk handled; an "OK" line only where the rewrite is on the disk.
  void Report() {
    const std::uint64_t onDisk = products_.Changes().onDisk;
    for (const std::uint32_t product : productAt_) {
      if (product != 0) Log(facts_[product - 1], onDisk);
    }
    // Stored by another workstation after the index was read (or a second product of one
    // identity): logged after the others.
    for (const ProductFacts& product : facts_) {
      if (!product.placed) Log(product, onDisk);
    }
  }

  // The product the walk was at when it failed, as "DESCRIPTION" (CODE); empty when it failed
  // between products (writing the last slice).
  // Where the walk stopped, for the failure's text.
  messages::Message Reached() const {
    if (!atProduct_) return messages::Message(messages::Id::UpdateWalkStoppedAfterLast);
    return messages::Say(messages::Id::UpdateWalkStoppedAtProduct,
                         {{"description", Trim(worked_.descricao)}, {"code", worked_.codigo}});
  }
  std::size_t Handled() const { return facts_.size(); }
  std::size_t Total() const { return indexEntries_; }

 private:
  const NcmEntry& Lookup(const std::string& code) {
    const auto known = entries_.find(code);
    if (known != entries_.end()) return known->second;
    NcmEntry entry;
    ncmTable_.SetIndexName(kPrimaryIndex);
    if (ncmRates_ != nullptr) {
      // What FindKey would find, and its errors, without reading the table back.
      const auto kept = ncmRates_->find(ncmTable_.KeyBytes(code));
      if (kept != ncmRates_->end()) {
        entry.found = true;
        entry.rates = kept->second;
      } else {
        entry.tableHas = CodeOfDigits(code, [this](const std::string& digits) {
          try {
            return ncmRates_->contains(ncmTable_.KeyBytes(digits));
          } catch (const tables::ConversionError&) {
            return false;  // not a key this table could hold
          }
        });
      }
    } else if (ncmTable_.FindKey(code)) {
      entry.found = true;
      for (std::size_t i = 0; i < entry.rates.size(); ++i) entry.rates[i] = from_[i]->AsFloat();
    } else {
      entry.tableHas = CodeOfDigits(ncmTable_, code);
    }
    return entries_.emplace(code, std::move(entry)).first->second;
  }

  Worked Work() {
    Worked w;
    w.descricao = descricao_.AsString();
    w.codigo = Trim(codigo_.AsString());
    w.ncm = Trim(ncm_.AsString());
    if (w.ncm.empty()) return w;
    w.entry = &Lookup(w.ncm);
    if (!w.entry->found) return w;
    for (std::size_t i = 0; i < to_.size(); ++i) {
      const double after = w.entry->rates[i];
      if (to_[i]->IsNull()) {
        w.changes = w.write = true;
        continue;
      }
      const double before = to_[i]->AsFloat();
      w.changes = w.changes || before != after;
      w.write =
          w.write || std::bit_cast<std::uint64_t>(before) != std::bit_cast<std::uint64_t>(after);
    }
    return w;
  }

  void Handle() {
    worked_ = Work();
    Worked& w = worked_;
    atProduct_ = true;
    std::uint64_t rewrite = 0;
    if (w.write) {
      // Locked and read again: what is written back is the record as it stands now, whatever
      // another workstation changed in it since it was read.
      products_.Edit();
      if (products_.EditFoundChanges()) w = Work();
      if (w.write) {
        for (std::size_t i = 0; i < to_.size(); ++i) to_[i]->SetAsFloat(w.entry->rates[i]);
        products_.Post();
        rewrite = products_.Changes().made;
      } else {
        products_.Cancel();
      }
    }
    const std::string identity = products_.CurrentIdentity();
    if (identityBytes_ == 0) identityBytes_ = identity.size();
    if (identity.size() != identityBytes_) {
      throw UpdateError(messages::Message(messages::Id::UpdateIndexKeyLengthDiffers));
    }
    const std::size_t at = OrderPlace(identity);
    ProductFacts facts;
    facts.placed = at != kNowhere && productAt_[at] == 0;
    facts.texts = texts_.Add(w.descricao, w.codigo, w.ncm);
    facts.descricaoBytes = static_cast<std::uint16_t>(w.descricao.size());
    facts.codigoBytes = static_cast<std::uint16_t>(w.codigo.size());
    facts.ncmBytes = static_cast<std::uint16_t>(w.ncm.size());
    facts.changes = w.changes;
    facts.entry = w.entry;
    facts.rewrite = rewrite;
    facts_.push_back(facts);
    if (facts.placed) productAt_[at] = static_cast<std::uint32_t>(facts_.size());
  }

  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

  std::string_view OrderIdentity(std::size_t at) const {
    return std::string_view(orderText_).substr(at * identityBytes_, identityBytes_);
  }

  // Each identity of the order -> its first place, by open addressing over the order's own text:
  // each product finds its place as the walk meets it, so that no identity is kept twice (those
  // in stored order took as much memory as the order itself).
  void PlaceOrder() {
    const std::size_t places = identityBytes_ == 0 ? 0 : orderText_.size() / identityBytes_;
    const std::size_t size = std::bit_ceil(places + places / 2 + 1);
    orderSlots_.assign(size, 0);
    productAt_.assign(places, 0);
    for (std::size_t at = 0; at < places; ++at) {
      const std::string_view identity = OrderIdentity(at);
      std::size_t slot = std::hash<std::string_view>{}(identity) & (size - 1);
      bool known = false;
      for (; orderSlots_[slot] != 0; slot = (slot + 1) & (size - 1)) {
        if (OrderIdentity(orderSlots_[slot] - 1) == identity) {
          known = true;
          break;
        }
      }
      if (!known) orderSlots_[slot] = static_cast<std::uint32_t>(at + 1);
    }
  }

  // The first place of `identity` in the order; kNowhere when it is not there.
  std::size_t OrderPlace(std::string_view identity) const {
    if (productAt_.empty()) return kNowhere;
    const std::size_t mask = orderSlots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(identity)&mask; orderSlots_[slot] != 0;
         slot = (slot + 1) & mask) {
      if (OrderIdentity(orderSlots_[slot] - 1) == identity) return orderSlots_[slot] - 1;
    }
    return kNowhere;
  }

  void Log(const ProductFacts& product, std::uint64_t onDisk) {
    UpdateCounters& counters = result_.counters;
    const std::string_view stored = texts_.At(product.texts, 0, product.descricaoBytes);
    const std::string_view codigo =
        texts_.At(product.texts, product.descricaoBytes, product.codigoBytes);
    const std::string_view ncm =
        texts_.At(product.texts, product.descricaoBytes + product.codigoBytes, product.ncmBytes);
    line_.assign(stored);
    lb1_.Append(line_);
    lb1_.SelectAndRepaint(lb1_.Count() - 1);
    const std::string_view descricao = TrimmedView(stored);
    // One buffer for every line: a line made of temporaries cost an allocation per piece.
    line_.clear();
    if (ncm.empty()) {
      line_.append(kNoNcmText)
          .append(" - Produto : ")
          .append(codigo)
          .append(" - ")
          .append(descricao);
      lb2_.Append(line_);
      ++counters.productsWithoutNcm;
      result_.problems.Add({codigo, descricao, ncm, {}}, ProductProblem::Reason::NoNcm);
    } else if (product.entry->found) {
      // A rewrite that never reached the disk gets no line: the product keeps its old rates.
      if (product.rewrite > onDisk) return;
      line_.append("OK - NCM : [")
          .append(ncm)
          .append("] - Prod : ")
          .append(codigo)
          .append(" - ")
          .append(descricao);
      lb2_.Append(line_);
      ++counters.productsUpdated;
      if (product.changes) ++counters.productsChanged;
    } else {
      line_.append(codigo)
          .append(" - ")
          .append(descricao)
          .append(" n\xE3o atualizado - NCM ")
          .append(ncm)
          .append(" n\xE3o localizado no arquivo IBPT");
      lb2_.Append(line_);
      ++counters.productsNotFound;
      result_.problems.Add({codigo, descricao, ncm, product.entry->tableHas},
                           ProductProblem::Reason::NcmNotInFile);
    }
    lb2_.SelectLastAndRepaint();
  }

  tables::TTable& ncmTable_;
  tables::TTable& products_;
  ProductOrder* order_;            // the order read at opening, until the walk takes it
  const NcmRatesByKey* ncmRates_;  // the NCM table's records, when kept
  ProgressList& lb1_;
  LogList& lb2_;
  UpdateResult& result_;
  tables::TField& codigo_;
  tables::TField& descricao_;
  tables::TField& ncm_;
  std::array<tables::TField*, 4> from_{};
  std::array<tables::TField*, 4> to_{};
  std::unordered_map<std::string, NcmEntry> entries_;
  std::size_t identityBytes_ = 0;  // every identity is the table's key, of one length
  std::string orderText_;          // the identities in description order, one after another
  std::size_t indexEntries_ = 0;
  std::vector<std::uint32_t> orderSlots_;  // place in the order + 1; 0: free
  std::vector<std::uint32_t> productAt_;   // per place in the order, the product there + 1; 0: none
  std::vector<ProductFacts> facts_;        // in stored order
  TextStore texts_;
  Worked worked_;           // the product being handled, or the last one handled
  bool atProduct_ = false;  // the walk is at `worked_` (false once it is past the last one)
  std::string line_;        // the line being logged
};

}  // namespace

std::function<void(std::string_view)> GatherProductOrder(ProductOrder& order) {
  order = ProductOrder{};
  return [&order](std::string_view identity) {
    if (order.identityBytes == 0) order.identityBytes = identity.size();
    if (identity.size() != order.identityBytes)
      throw UpdateError(messages::Message(messages::Id::UpdateIndexKeysOfTwoLengths));
    order.identities.append(identity);
    ++order.entries;
  };
}

ProductOrder ReadProductOrder(tables::TTable& products) {
  ProductOrder order;
  // In a batch the index's blocks come in large reads, read once.
  tables::TTable::BatchScope batch(products);
  products.WalkIndexIdentities(kProductIndex, GatherProductOrder(order));
  return order;
}

std::uint64_t UpdateProductsInStoredOrder(const ProductWalkTables& tables, ProgressList& lb1,
                                          LogList& lb2, UpdateResult& result,
                                          const std::function<bool()>& stopRequested,
                                          const messages::Message& undoSteps) {
  ProductPass pass(tables, lb1, lb2, result);
  bool ended = false;
  try {
    ended = pass.Walk(stopRequested);
  } catch (const std::exception& e) {
    pass.Report();
    // A slice whose write failed may have left its log on the disk whole; the table's next
    // change then completes it. Its write may also have failed only while the walk's own failure
    // ended the batch: rewrites made and not on the disk say so.
    const paradox::ChangeCounts counts = tables.tbCadpro.Changes();
    const bool failedWrite =
        dynamic_cast<const tables::FileFailedError*>(&e) != nullptr || counts.onDisk < counts.made;
    throw ProductWalkError(messages::Message(
        messages::Id::UpdateProductWalkStopped,
        {messages::Wrapped("failure", messages::MessageOf(e)),
         messages::Wrapped("where", pass.Reached()),
         messages::Number("handled", static_cast<long long>(pass.Handled())),
         messages::Number("total", static_cast<long long>(pass.Total())),
         messages::Number("logged", result.counters.productsUpdated),
         failedWrite
             ? messages::Wrapped("pending", messages::Message(messages::Id::UpdateWalkWriteInLog))
             : messages::Text("pending", ""),
         messages::Wrapped("undo", undoSteps)}));
  }
  pass.Report();
  const std::uint64_t rewrites = tables.tbCadpro.Changes().made;
  pass.Close();
  if (!ended) {
    throw UpdateInterruptedError(
        messages::Message(messages::Id::UpdateStoppedAfterProduct,
                          {messages::Number("handled", static_cast<long long>(pass.Handled())),
                           messages::Number("total", static_cast<long long>(pass.Total())),
                           messages::Number("logged", result.counters.productsUpdated),
                           messages::Wrapped("undo", undoSteps)}));
  }
  return rewrites;
}

}  // namespace update
