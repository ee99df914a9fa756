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

  // The rectangles as a list, for the set operations.
  std::vector<Rect> bandList() const;
  // Makes the nodes hold exactly `rects`, reusing existing nodes in order.
  void assignRects(const std::vector<Rect>& rects);
  // Becomes the result of a set operation.
  void takeCombined(const std::vector<Rect>& rects);
  void appendNode(const Rect& r);
  void removeLastNode() noexcept;

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  int count_ = 0;
  Rect extents_;
};

}  // namespace YQ::GP
