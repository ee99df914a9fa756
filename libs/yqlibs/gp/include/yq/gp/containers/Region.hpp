#pragma once
// Areas of the integer plane held as non-overlapping rectangles in y-x bands:
// union, intersection and difference of two regions, in-place union with one
// rectangle, copy and move. Rectangle nodes are 32-byte blocks of the
// library's shared pool (DA::sharedAllocator); each allocation and release
// takes the pool's mutex for that one call.
//
// Representation: no nodes and zero extents is empty; one rectangle may be
// held as extents only (setRect) or as one node; otherwise nodes are sorted
// by top, then left, in bands of equal top and bottom whose intervals neither
// overlap nor touch, bands following each other from top to bottom.
//
// A region is not synchronised: one thread uses it at a time.
#include <cstdint>
#include <vector>

#include "yq/gp/containers/Rect.hpp"

namespace YQ::GP {

class Region {
 public:
  Region() noexcept = default;
  ~Region();
  Region(const Region& other);
  Region& operator=(const Region& other);
  Region(Region&& other) noexcept;
  Region& operator=(Region&& other) noexcept;

  // The rectangle held as extents, or empty with zero extents.
  void setRect(const Rect& r);
  // Zero extents, no nodes.
  void makeEmpty();
  // Returns all nodes; the extents stay.
  void releaseRects();

  void copyTo(Region& destination) const;
  // Takes over `source`'s rectangles; `source` becomes empty.
  void takeFrom(Region& source);

  // destination = a ∪ b, a ∩ b, a \ b; the destination may be a or b.
  static void unite(Region& destination, const Region& a, const Region& b);
  static void intersect(Region& destination, const Region& a, const Region& b);
  static void subtract(Region& destination, const Region& a, const Region& b);

  // This region ∪ r, in place.
  void addRect(const Rect& r);

  // With nodes: their bounding box. Without: empty extents become zero,
  // a rectangle held as extents stays.
  void updateExtents();

  bool isEmpty() const noexcept { return count_ == 0 && extents_.isEmpty(); }
  // One rectangle, held either way.
  bool isSingleRect() const noexcept { return count_ == 1 || (count_ == 0 && !extents_.isEmpty()); }
  const Rect& extents() const noexcept { return extents_; }
  int nodeCount() const noexcept { return count_; }
  // The rectangles in order (the extents for a rectangle held as extents).
  std::vector<Rect> rects() const;
  bool contains(std::int32_t x, std::int32_t y) const;

 private:
  struct Node;
  enum class Operation { unite, intersect, subtract };

  // The node after the band that `n` starts (none at the end of the list).
  template <typename N>
  static N* bandEnd(N* n) noexcept;
  // A node of the shared pool holding `r`, linked in before `before` (at the
  // end when none).
  Node* insertNode(Node* before, const Rect& r);
  void appendNode(const Rect& r);
  // Unlinks `n` and gives it back to the pool.
  void removeNode(Node* n) noexcept;
  // Removes the nodes from `from` up to (not including) `to`.
  void removeNodes(Node* from, Node* to) noexcept;

  // The band sweep of the set operations, appending to this region's nodes.
  void combine(const Region& a, const Region& b, Operation op, bool append1, bool append2);
  // The sweep into `destination`, through a region of its own when the
  // destination is one of the operands.
  static void combineInto(Region& destination, const Region& a, const Region& b, Operation op, bool append1,
                          bool append2);
  void bandOperation(Operation op, const Node* a0, const Node* a1, const Node* b0, const Node* b1, std::int32_t top,
                     std::int32_t bottom);
  // Copies of the rectangles [begin, end) with the given top and bottom.
  void appendBand(const Node* begin, const Node* end, std::int32_t top, std::int32_t bottom);
  // Merges the band just appended at `current` into the one at `previous`
  // when they touch and hold the same intervals; returns the band that is
  // the reference for the next merge.
  Node* coalesce(Node* previous, Node* current) noexcept;

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  int count_ = 0;
  Rect extents_;
};

}  // namespace YQ::GP
