// The flavor choice of a dependent-products pass: for the parts a walk
// included, each of their products in the order first needed, with the
// flavors that hold every needed part, and the pick among them. What it reads
// of a catalogue product's flavors is taken when the product joins the
// catalogue; of a product outside it, once per close.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/FlavorFacts.h"
#include "engine/PartDependsWalker.h"
#include "engine/SelectionList.h"

namespace KVX {

class FlavorChoices {
 public:
  // catalogue numbers the products; it outlives the choices.
  explicit FlavorChoices(AvailableParts& catalogue) : catalogue_(catalogue) {}
  FlavorChoices(const FlavorChoices&) = delete;
  FlavorChoices& operator=(const FlavorChoices&) = delete;

  // Forgets the picks and the callers' entries for another pass.
  void Reset();
  // Reset for another numbering of the catalogue: the flavors are taken
  // afresh.
  void Restart();
  // The list's entry of its product (productId its number): the first one of
  // each product counts.
  void NoteUserChoice(const ProductSelection* entry, int productId);
  const ProductSelection* UserChoiceOf(int product) const;
  // keys are parallel to included. -40 for a product whose flavors all miss
  // parts or that no flavor can serve, -33 (1202) for a product with
  // deployment disabled.
  void Pick(const std::vector<PartSelection>& included, const std::vector<PartKeys>& keys);

  size_t Count() const { return choiceCount_; }
  int ProductIdAt(size_t index) const { return choices_[index].product; }
  ProductInfo* ProductAt(size_t index) const { return catalogue_.ProductAt(choices_[index].product); }
  FlavorInfo* PickAt(size_t index) const { return choices_[index].picked; }

 private:
  // A flavor still possible; flag cleared when a needed part selection does
  // not install one of the flavor's feature subsets locally.
  struct Candidate {
    uint32_t flavor;
    bool flag;
  };
  struct Choice {
    int product = -1;
    // Where its product's facts lie: the catalogue's, or the close's own
    // for a product outside it.
    const FlavorFactsTable* table = nullptr;
    ProductFacts facts;
    FlavorInfo* picked = nullptr;
    size_t firstCandidate = 0;
    size_t candidateCount = 0;
  };

  struct FactsRef {
    const ProductFacts& product;
    const FlavorFactsTable& table;
  };
  FactsRef FactsOf(int product);
  int NeededNameId(const Choice& choice, const Part* part, const PartKeys& keys);
  Choice& NewChoice(int product, FactsRef facts);
  std::span<Candidate> CandidatesOf(const Choice& choice) {
    return {candidates_.data() + choice.firstCandidate, choice.candidateCount};
  }
  // Removes the choice's candidate at index, keeping the others' order.
  void RemoveCandidate(Choice& choice, size_t index);
  void EliminateFlavorsWithoutPart(Choice& choice, const PartSelection& needed, const PartKeys& keys);
  static bool IsBetter(const FlavorFactsTable& table, const Candidate& c, const Candidate& best);
  void PickFlavor(Choice& choice);

  AvailableParts& catalogue_;
  // The facts of products outside the catalogue, taken when first needed
  // in a close; their place by product number, else -1.
  FlavorFactsTable outside_;
  std::vector<ProductFacts> outsideFacts_;
  std::vector<int> outsideOf_;
  // NeededNameId of the parts outside the catalogue, by part number.
  static constexpr int kNoNameYet = -2;
  std::vector<int> neededNames_;
  // Whether the debug log is written, taken once per pick: names for its
  // lines are looked up only then.
  bool logged_ = false;

  // The first choiceCount_ choices are this pass's; their room is kept.
  std::vector<Choice> choices_;
  size_t choiceCount_ = 0;
  // The candidates of the pass's choices, each choice's together.
  std::vector<Candidate> candidates_;
  std::vector<int> choiceOfProduct_;
  std::vector<const ProductSelection*> userChoices_;
  std::vector<int> usedUserChoices_;
};

// What the dependent-products step keeps from close to close: the room of
// its tables, which each close empties before it numbers the catalogue.
struct DependentProductsRoom {
  void Restart() {
    available.Clear();
    walker.Restart();
    choices.Restart();
  }

  AvailableParts available;
  PartDependsWalker walker{&available};
  FlavorChoices choices{available};
};

}  // namespace KVX
