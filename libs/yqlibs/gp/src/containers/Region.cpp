/*
 * Keeps an area made of rectangles and computes unions, intersections and differences of such
 * areas. An empty area or a single rectangle can live in extents_ alone with count_ at 0;
 * otherwise a doubly linked list holds the rectangles in bands, ordered from top to bottom and,
 * inside a band, from left to right, with extents_ as their bounding box. unite(), intersect() and
 * subtract() settle simple cases directly and pass the rest to combineInto(), where combine()
 * walks both operands and builds new bands. addRect() instead edits the list in place. Nodes come
 * from a shared pool and go back to it through removeNode().
 */
#include "yq/gp/containers/Region.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

#include "yq/gp/memory/RegularAllocator.hpp"

namespace YQ::GP {

// Nodes of one band share top and bottom. bandEnd() finds the end of a band by comparing top
// alone, so nodes with equal tops must stay next to each other.
struct Region::Node {
  Node* prev;
  Node* next;
  Rect rect;
};
static_assert(sizeof(Rect) == 16);

namespace {

static_assert(sizeof(void*) * 2 + sizeof(Rect) == 32, "a node is one block of the shared pool");

// Edges are half-open, so rectangles that merely touch, such as 0..10 and 10..20, do not overlap.
bool overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// --- nodes ---------------------------------------------------------------

// The node after the band that `n` starts (none at the end of the list).
template <typename N>
N* Region::bandEnd(N* n) noexcept {
  N* e = n->next;
  while (e != nullptr && e->rect.top == n->rect.top) e = e->next;
  return e;
}

// A null `before` appends. The block is allocated before any link changes, so a throw leaves the
// list as it was.
Region::Node* Region::insertNode(Node* before, const Rect& r) {
  void* block = DA::sharedAllocator.allocate();
  if (!block) throw std::bad_alloc();
  Node* prev = before != nullptr ? before->prev : last_;
  Node* n = ::new (block) Node{prev, before, r};
  if (prev != nullptr)
    prev->next = n;
  else
    first_ = n;
  if (before != nullptr)
    before->prev = n;
  else
    last_ = n;
  ++count_;
  return n;
}

void Region::appendNode(const Rect& r) { insertNode(nullptr, r); }

// Unlinks the node and returns its block, after which no pointer to it may be used; extents_ is
// left for the caller to correct.
void Region::removeNode(Node* n) noexcept {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    first_ = n->next;
  if (n->next != nullptr)
    n->next->prev = n->prev;
  else
    last_ = n->prev;
  --count_;
  DA::RegularAllocator::freeShared(n);
}

void Region::removeNodes(Node* from, Node* to) noexcept {
  while (from != to) {
    Node* next = from->next;
    removeNode(from);
    from = next;
  }
}

std::vector<Rect> Region::rects() const {
  if (count_ == 0) return extents_.isEmpty() ? std::vector<Rect>{} : std::vector<Rect>{extents_};
  std::vector<Rect> v;
  v.reserve(static_cast<std::size_t>(count_));
  for (const Node* n = first_; n; n = n->next) v.push_back(n->rect);
  return v;
}

bool Region::contains(std::int32_t x, std::int32_t y) const {
  const auto inside = [x, y](const Rect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  if (count_ == 0) return inside(extents_);
  for (const Node* n = first_; n; n = n->next)
    if (inside(n->rect)) return true;
  return false;
}

// --- life and copies -----------------------------------------------------

Region::~Region() { releaseRects(); }

Region::Region(const Region& other) { other.copyTo(*this); }

Region& Region::operator=(const Region& other) {
  other.copyTo(*this);
  return *this;
}

Region::Region(Region&& other) noexcept
    : first_(other.first_), last_(other.last_), count_(other.count_), extents_(other.extents_) {
  // The source must drop its pointers, or both destructors would return the same nodes.
  other.first_ = other.last_ = nullptr;
  other.count_ = 0;
  other.extents_ = Rect{};
}

Region& Region::operator=(Region&& other) noexcept {
  // On self-assignment, releaseRects() would return the very nodes being taken over.
  if (this != &other) {
    releaseRects();
    first_ = other.first_;
    last_ = other.last_;
    count_ = other.count_;
    extents_ = other.extents_;
    other.first_ = other.last_ = nullptr;
    other.count_ = 0;
    other.extents_ = Rect{};
  }
  return *this;
}

void Region::releaseRects() {
  while (last_) removeNode(last_);
  count_ = 0;
}

void Region::makeEmpty() {
  releaseRects();
  extents_ = Rect{};
}

void Region::setRect(const Rect& r) {
  releaseRects();
  extents_ = r.isEmpty() ? Rect{} : r;
}

void Region::copyTo(Region& destination) const {
  if (&destination == this) return;
  if (isSingleRect()) {
    destination.setRect(extents_);
    return;
  }
  // The destination's nodes are reused in order; it gains or returns the
  // difference.
  Node* d = destination.first_;
  for (const Node* s = first_; s; s = s->next) {
    if (d != nullptr) {
      d->rect = s->rect;
      d = d->next;
    } else {
      destination.appendNode(s->rect);
    }
  }
  // If the destination had 5 nodes and the source 3, the last 2 are returned here; d is null when
  // none are left over.
  destination.removeNodes(d, nullptr);
  destination.extents_ = extents_;
}

void Region::takeFrom(Region& source) {
  if (&source == this) return;
  if (source.isSingleRect()) {
    setRect(source.extents_);
    source.makeEmpty();
    return;
  }
  *this = std::move(source);
}

void Region::updateExtents() {
  // Without nodes, extents_ is itself the content and must be kept.
  if (count_ == 0) {
    if (extents_.isEmpty()) extents_ = Rect{};
    return;
  }
  Rect box = first_->rect;
  for (const Node* n = first_->next; n; n = n->next) {
    box.left = std::min(box.left, n->rect.left);
    box.top = std::min(box.top, n->rect.top);
    box.right = std::max(box.right, n->rect.right);
    box.bottom = std::max(box.bottom, n->rect.bottom);
  }
  extents_ = box;
}

// --- set operations --------------------------------------------------------

void Region::appendBand(const Node* begin, const Node* end, std::int32_t top, std::int32_t bottom) {
  for (const Node* n = begin; n != end; n = n->next) appendNode(Rect{n->rect.left, top, n->rect.right, bottom});
}

// Merges the band just appended into the one above when they touch and have the same horizontal
// spans: 0..10 over y 0..5 and again over y 5..8 becomes one node over y 0..8. `current` must
// start the last band in the list, as everything from it onward is removed. Returns the start of
// the band that the next one may join.
Region::Node* Region::coalesce(Node* previous, Node* current) noexcept {
  if (current == nullptr) return previous;  // nothing was appended
  if (previous == nullptr || previous == current) return current;
  // The previous band is [previous, current), the new one [current, end).
  if (previous->rect.bottom != current->rect.top) return current;
  const Node* p = previous;
  const Node* c = current;
  for (; p != current && c != nullptr; p = p->next, c = c->next)
    if (p->rect.left != c->rect.left || p->rect.right != c->rect.right) return current;
  if (p != current || c != nullptr) return current;  // different counts
  const std::int32_t bottom = current->rect.bottom;
  for (Node* n = previous; n != current; n = n->next) n->rect.bottom = bottom;
  removeNodes(current, nullptr);
  return previous;
}

// Combines one band of each operand over the stretch top..bottom. Both node ranges must be sorted
// by left edge, and the resulting spans are appended in that order.
void Region::bandOperation(Operation op, const Node* a0, const Node* a1, const Node* b0, const Node* b1,
                           std::int32_t top, std::int32_t bottom) {
  switch (op) {
    case Operation::unite: {
      bool open = false;
      Rect current{0, top, 0, bottom};
      auto take = [&](const Rect& r) {
        // The <= also joins spans that only touch: 0..5 and 10..15 united with 5..8 give 0..8 and
        // 10..15.
        if (open && r.left <= current.right) {
          current.right = std::max(current.right, r.right);
        } else {
          if (open) appendNode(current);
          current.left = r.left;
          current.right = r.right;
          open = true;
        }
      };
      const Node* i = a0;
      const Node* j = b0;
      while (i != a1 || j != b1) {
        if (j == b1 || (i != a1 && i->rect.left < j->rect.left)) {
          take(i->rect);
          i = i->next;
        } else {
          take(j->rect);
          j = j->next;
        }
      }
      if (open) appendNode(current);
      break;
    }
    case Operation::intersect: {
      const Node* i = a0;
      const Node* j = b0;
      while (i != a1 && j != b1) {
        const std::int32_t left = std::max(i->rect.left, j->rect.left);
        const std::int32_t right = std::min(i->rect.right, j->rect.right);
        // 0..10 against 5..8 and 9..12 yields 5..8 and then 9..10; spans that only touch give left
        // == right and are dropped.
        if (left < right) appendNode(Rect{left, top, right, bottom});
        // Each list moves past its interval when that ends at the smaller
        // right (both may move).
        const bool advanceA = i->rect.right == right;
        if (j->rect.right == right) j = j->next;
        if (advanceA) i = i->next;
      }
      break;
    }
    case Operation::subtract: {
      const Node* j = b0;
      for (const Node* i = a0; i != a1; i = i->next) {
        std::int32_t left = i->rect.left;
        const std::int32_t right = i->rect.right;
        while (j != b1 && j->rect.right <= left) j = j->next;
        // A separate pointer scans the cuts because one span of b can reach into several spans of
        // a: 5..25 taken from 0..10 and 20..30 leaves 0..5 and 25..30. Moving j here would lose
        // the second cut.
        for (const Node* k = j; k != b1 && k->rect.left < right; k = k->next) {
          if (k->rect.left > left) appendNode(Rect{left, top, k->rect.left, bottom});
          left = std::max(left, k->rect.right);
          if (left >= right) break;
        }
        if (left < right) appendNode(Rect{left, top, right, bottom});
      }
      break;
    }
  }
}

// Walks both operands from top to bottom, cutting their bands into slices covered by a alone, by b
// alone or by both; append1 and append2 say whether the first two kinds are kept. Uniting a band
// over y 0..10 with one over 4..20 emits a alone for 0..4, both for 4..10 and the rest of b for
// 10..20. This region must start without nodes and be neither operand.
void Region::combine(const Region& a, const Region& b, Operation op, bool append1, bool append2) {
  // A region without nodes takes part as a one-node list of its extents.
  const Node onlyA{nullptr, nullptr, a.extents_};
  const Node onlyB{nullptr, nullptr, b.extents_};
  const Node* i = a.count_ != 0 ? a.first_ : &onlyA;
  const Node* j = b.count_ != 0 ? b.first_ : &onlyB;

  Node* reference = nullptr;  // start of the band the next one may merge into
  const auto appended = [&](Node* lastBefore) {
    // The node after the old tail starts the new band. It is null if nothing was appended, and
    // coalesce() then keeps the reference.
    reference = coalesce(reference, lastBefore != nullptr ? lastBefore->next : first_);
  };

  // ybot is the line down to which the output is finished.
  std::int32_t ybot = std::min(i->rect.top, j->rect.top);
  while (i != nullptr && j != nullptr) {
    const Node* i1 = bandEnd(i);
    const Node* j1 = bandEnd(j);
    const std::int32_t t1 = i->rect.top, b1 = i->rect.bottom, t2 = j->rect.top, b2 = j->rect.bottom;
    std::int32_t ytop = t1;
    if (t1 < t2) {
      if (append1) {
        const std::int32_t top = std::max(t1, ybot), bottom = std::min(b1, t2);
        if (top < bottom) {
          Node* lastBefore = last_;
          appendBand(i, i1, top, bottom);
          appended(lastBefore);
        }
      }
      ytop = t2;
    } else if (t2 < t1) {
      if (append2) {
        const std::int32_t top = std::max(t2, ybot), bottom = std::min(b2, t1);
        if (top < bottom) {
          Node* lastBefore = last_;
          appendBand(j, j1, top, bottom);
          appended(lastBefore);
        }
      }
      ytop = t1;
    }
    ybot = std::min(b1, b2);
    if (ytop < ybot) {
      Node* lastBefore = last_;
      bandOperation(op, i, i1, j, j1, ytop, ybot);
      appended(lastBefore);
    }
    // A band that ends at ybot is used up. The other one stays, and taking the maximum with ybot
    // later skips the part already emitted.
    if (b1 == ybot) i = i1;
    if (b2 == ybot) j = j1;
  }
  const auto appendRest = [&](const Node* k) {
    const Node* k1 = bandEnd(k);
    Node* lastBefore = last_;
    appendBand(k, k1, std::max(k->rect.top, ybot), k->rect.bottom);
    // This has to come before the remaining bands are copied, because coalesce() treats everything
    // up to the end of the list as the new band.
    appended(lastBefore);
    for (const Node* n = k1; n != nullptr; n = n->next) appendNode(n->rect);
  };
  if (i != nullptr && append1) appendRest(i);
  if (j != nullptr && append2) appendRest(j);
}

void Region::combineInto(Region& destination, const Region& a, const Region& b, Operation op, bool append1,
                         bool append2) {
  // makeEmpty() on the other path would destroy an operand. Here an exception also leaves the
  // destination unchanged, since the result is taken over only once finished.
  if (&destination == &a || &destination == &b) {
    // The operands stay intact until the result is complete.
    Region result;
    result.combine(a, b, op, append1, append2);
    result.updateExtents();
    destination.takeFrom(result);
    return;
  }
  destination.makeEmpty();
  destination.combine(a, b, op, append1, append2);
  destination.updateExtents();
}

void Region::unite(Region& destination, const Region& a, const Region& b) {
  if (&a == &b || a.isEmpty()) {
    b.copyTo(destination);
    return;
  }
  if (b.isEmpty() || (a.isSingleRect() && a.extents_.contains(b.extents_))) {
    a.copyTo(destination);
    return;
  }
  if (b.isSingleRect() && b.extents_.contains(a.extents_)) {
    b.copyTo(destination);
    return;
  }
  combineInto(destination, a, b, Operation::unite, true, true);
}

void Region::intersect(Region& destination, const Region& a, const Region& b) {
  if (a.isEmpty() || b.isEmpty() || !overlap(a.extents_, b.extents_)) {
    destination.makeEmpty();
    return;
  }
  if (&a == &b) {
    a.copyTo(destination);
    return;
  }
  if (a.isSingleRect()) {
    if (b.isSingleRect()) {
      const Rect& x = a.extents_;
      const Rect& y = b.extents_;
      destination.setRect(Rect{std::max(x.left, y.left), std::max(x.top, y.top), std::min(x.right, y.right),
                               std::min(x.bottom, y.bottom)});
      return;
    }
    if (a.extents_.contains(b.extents_)) {
      b.copyTo(destination);
      return;
    }
  } else if (b.isSingleRect() && b.extents_.contains(a.extents_)) {
    a.copyTo(destination);
    return;
  }
  combineInto(destination, a, b, Operation::intersect, false, false);
}

void Region::subtract(Region& destination, const Region& a, const Region& b) {
  if (a.isEmpty() || b.isEmpty() || !overlap(a.extents_, b.extents_)) {
    a.copyTo(destination);
    return;
  }
  // Taking x 2..5, y 3..6 out of a 10 by 10 square at the origin leaves four nodes: full width for
  // y 0..3, then x 0..2 and 5..10 for y 3..6, and full width for y 6..10.
  combineInto(destination, a, b, Operation::subtract, true, false);
}

// --- in-place addition ------------------------------------------------------

// Works on the node list itself: each step touches the bands it passes and
// the nodes it inserts or returns, never a copy of the whole region.
void Region::addRect(const Rect& r) {
  if (r.isEmpty()) return;
  if (isEmpty()) {
    setRect(r);
    return;
  }
  if (isSingleRect()) {
    if (extents_.contains(r)) return;
    if (r.contains(extents_)) {
      setRect(r);
      return;
    }
  }
  if (count_ == 0) appendNode(extents_);  // the rectangle held as extents becomes a node
  // The new bounding box follows from the old one and r, so no scan of the nodes is needed at the
  // end.
  const Rect box{std::min(extents_.left, r.left), std::min(extents_.top, r.top), std::max(extents_.right, r.right),
                 std::max(extents_.bottom, r.bottom)};

  // A band of exactly one rectangle with r's left and right.
  const auto sameSingle = [&](const Node* start, const Node* end) {
    return start->next == end && start->rect.left == r.left && start->rect.right == r.right;
  };
  // The first node of the band that `n` belongs to.
  const auto bandStart = [](Node* n) {
    while (n->prev != nullptr && n->prev->rect.top == n->rect.top) n = n->prev;
    return n;
  };

  // Everything of r above t is already in the list; t moves down band by band.
  std::int32_t t = r.top;
  Node* previous = nullptr;  // start of the band before the current one
  Node* i = first_;
  while (i != nullptr && t < r.bottom) {
    Node* end = bandEnd(i);
    const std::int32_t a = i->rect.top;
    if (i->rect.bottom <= t) {  // a band above the rectangle
      previous = i;
      i = end;
      continue;
    }
    if (t < a) {  // a gap above this band
      // Instead of inserting a node, stretch this band upwards, and take in the one above too if
      // it matches. Bands over y 0..5 and 8..12 of r's width, with r over 5..8, end as one node
      // over 0..12.
      if (sameSingle(i, end) && r.bottom >= a) {
        i->rect.top = t;
        if (previous != nullptr && bandEnd(previous) == i && sameSingle(previous, i) && previous->rect.bottom >= t) {
          i->rect.top = previous->rect.top;
          Node* before = previous->prev;
          removeNode(previous);
          previous = before != nullptr ? bandStart(before) : nullptr;
        }
      } else {
        previous = insertNode(i, Rect{r.left, t, r.right, std::min(r.bottom, a)});
      }
      t = a;
      if (t >= r.bottom) break;
    }

    bool covered = false;
    for (const Node* x = i; x != end && !covered; x = x->next)
      covered = x->rect.left <= r.left && x->rect.right >= r.right;
    if (!covered) {
      if (i->rect.top < t) {  // split off the part above the rectangle
        for (Node* x = i; x != end; x = x->next) {
          insertNode(i, Rect{x->rect.left, x->rect.top, x->rect.right, t});
          x->rect.top = t;
        }
        // The split-off band keeps the old spans while the band below it gains r, so the two
        // cannot match and need no coalescing.
        previous = nullptr;
      }
      if (r.bottom < i->rect.bottom) {  // split off the part below it
        // The copies go in right after this node, so the loop needs the old last node as its
        // stopping point; otherwise it would run on into them.
        Node* lastOfBand = end != nullptr ? end->prev : last_;
        for (Node* x = i;; x = x->next) {
          insertNode(end, Rect{x->rect.left, r.bottom, x->rect.right, x->rect.bottom});
          x->rect.bottom = r.bottom;
          if (x == lastOfBand) break;
        }
        end = lastOfBand->next;
      }
      // Merge [r.left, r.right) into the band's intervals.
      const std::int32_t top = i->rect.top, bottom = i->rect.bottom;
      // Touching spans fuse as well: adding 5..10 to 0..5, 8..12 and 20..25 widens the first to
      // 0..10, then takes in 8..12, leaving 0..12 and 20..25.
      Node* k = i;
      while (k != end && k->rect.right < r.left) k = k->next;
      if (k == end || k->rect.left > r.right) {
        Node* n = insertNode(k, Rect{r.left, top, r.right, bottom});
        // i must remain the first node of the band for the coalescing below.
        if (k == i) i = n;
      } else {
        k->rect.left = std::min(k->rect.left, r.left);
        k->rect.right = std::max(k->rect.right, r.right);
        Node* m = k->next;
        while (m != end && m->rect.left <= k->rect.right) {
          k->rect.right = std::max(k->rect.right, m->rect.right);
          Node* next = m->next;
          removeNode(m);
          m = next;
        }
      }
      // Coalesce with the previous band when they touch and match.
      if (previous != nullptr && bandEnd(previous) == i && previous->rect.bottom == i->rect.top) {
        const Node* p = previous;
        const Node* c = i;
        for (; p != i && c != end; p = p->next, c = c->next)
          if (p->rect.left != c->rect.left || p->rect.right != c->rect.right) break;
        if (p == i && c == end) {
          const std::int32_t newBottom = i->rect.bottom;
          for (Node* q = previous; q != i; q = q->next) q->rect.bottom = newBottom;
          // Unlike in coalesce(), the removal stops at `end`, as further bands may follow. i then
          // moves to the surviving band because its own nodes are gone.
          removeNodes(i, end);
          i = previous;
        }
      }
    }
    t = i->rect.bottom;
    previous = i;
    i = end;
  }
  // If r is still unfinished here, the list has run out, so the remainder goes below the last
  // band.
  if (t < r.bottom) appendNode(Rect{r.left, t, r.right, r.bottom});
  extents_ = box;
}

}  // namespace YQ::GP
