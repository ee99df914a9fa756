#include "yq/gp/containers/Region.hpp"

#include <algorithm>
#include <cstddef>
#include <new>

#include "yq/gp/memory/RegularAllocator.hpp"

namespace YQ::GP {

struct Region::Node {
  Node* prev;
  Node* next;
  Rect rect;
};
static_assert(sizeof(Rect) == 16);

namespace {

static_assert(sizeof(void*) * 2 + sizeof(Rect) == 32, "a node is one block of the shared pool");

using Rects = std::vector<Rect>;

// End of the band that starts at `i`.
std::size_t bandEnd(const Rects& v, std::size_t i) {
  std::size_t j = i + 1;
  while (j < v.size() && v[j].top == v[i].top) ++j;
  return j;
}

// Merges the band that starts at `current` into the band that starts at
// `previous` when they touch and hold the same intervals. Returns the start of
// the band that is the reference for the next merge.
std::size_t coalesce(Rects& v, std::size_t previous, std::size_t current) {
  if (current >= v.size()) return previous;  // nothing was appended
  if (previous >= current) return current;
  const std::size_t previousCount = current - previous;
  const std::size_t currentCount = v.size() - current;
  if (previousCount != currentCount || v[previous].bottom != v[current].top) return current;
  for (std::size_t k = 0; k < previousCount; ++k)
    if (v[previous + k].left != v[current + k].left || v[previous + k].right != v[current + k].right) return current;
  const std::int32_t bottom = v[current].bottom;
  for (std::size_t k = 0; k < previousCount; ++k) v[previous + k].bottom = bottom;
  v.resize(current);
  return previous;
}

void appendBand(Rects& out, const Rects& in, std::size_t begin, std::size_t end, std::int32_t top,
                std::int32_t bottom) {
  for (std::size_t k = begin; k < end; ++k) out.push_back(Rect{in[k].left, top, in[k].right, bottom});
}

enum class Op { unite, intersect, subtract };

void bandOperation(Op op, Rects& out, const Rects& a, std::size_t a0, std::size_t a1, const Rects& b, std::size_t b0,
                   std::size_t b1, std::int32_t top, std::int32_t bottom) {
  switch (op) {
    case Op::unite: {
      bool open = false;
      Rect current{0, top, 0, bottom};
      auto take = [&](const Rect& r) {
        if (open && r.left <= current.right) {
          current.right = std::max(current.right, r.right);
        } else {
          if (open) out.push_back(current);
          current.left = r.left;
          current.right = r.right;
          open = true;
        }
      };
      std::size_t i = a0, j = b0;
      while (i < a1 || j < b1) {
        if (j >= b1 || (i < a1 && a[i].left < b[j].left))
          take(a[i++]);
        else
          take(b[j++]);
      }
      if (open) out.push_back(current);
      break;
    }
    case Op::intersect: {
      std::size_t i = a0, j = b0;
      while (i < a1 && j < b1) {
        const std::int32_t left = std::max(a[i].left, b[j].left);
        const std::int32_t right = std::min(a[i].right, b[j].right);
        if (left < right) out.push_back(Rect{left, top, right, bottom});
        // Each list moves past its interval when that ends at the smaller right
        // (both may move).
        const bool advanceA = a[i].right == right;
        if (b[j].right == right) ++j;
        if (advanceA) ++i;
      }
      break;
    }
    case Op::subtract: {
      std::size_t j = b0;
      for (std::size_t i = a0; i < a1; ++i) {
        std::int32_t left = a[i].left;
        const std::int32_t right = a[i].right;
        while (j < b1 && b[j].right <= left) ++j;
        std::size_t k = j;
        while (k < b1 && b[k].left < right) {
          if (b[k].left > left) out.push_back(Rect{left, top, b[k].left, bottom});
          left = std::max(left, b[k].right);
          if (left >= right) break;
          ++k;
        }
        if (left < right) out.push_back(Rect{left, top, right, bottom});
      }
      break;
    }
  }
}

// The band sweep of the three set operations over y-x banded lists.
Rects combine(const Rects& r1, const Rects& r2, Op op, bool append1, bool append2) {
  Rects out;
  out.reserve(r1.size() + r2.size());
  std::size_t previous = 0;  // start of the reference band for coalescing
  auto appended = [&](std::size_t start) { previous = coalesce(out, previous, start); };

  std::size_t i = 0, j = 0;
  std::int32_t ybot = std::min(r1.front().top, r2.front().top);
  while (i < r1.size() && j < r2.size()) {
    const std::size_t i1 = bandEnd(r1, i), j1 = bandEnd(r2, j);
    const std::int32_t t1 = r1[i].top, b1 = r1[i].bottom, t2 = r2[j].top, b2 = r2[j].bottom;
    std::int32_t ytop;
    if (t1 < t2) {
      if (append1) {
        const std::int32_t top = std::max(t1, ybot), bottom = std::min(b1, t2);
        if (top < bottom) {
          const std::size_t start = out.size();
          appendBand(out, r1, i, i1, top, bottom);
          appended(start);
        }
      }
      ytop = t2;
    } else if (t2 < t1) {
      if (append2) {
        const std::int32_t top = std::max(t2, ybot), bottom = std::min(b2, t1);
        if (top < bottom) {
          const std::size_t start = out.size();
          appendBand(out, r2, j, j1, top, bottom);
          appended(start);
        }
      }
      ytop = t1;
    } else {
      ytop = t1;
    }
    ybot = std::min(b1, b2);
    if (ytop < ybot) {
      const std::size_t start = out.size();
      bandOperation(op, out, r1, i, i1, r2, j, j1, ytop, ybot);
      appended(start);
    }
    if (b1 == ybot) i = i1;
    if (b2 == ybot) j = j1;
  }
  auto appendRest = [&](const Rects& r, std::size_t k) {
    const std::size_t k1 = bandEnd(r, k);
    const std::size_t start = out.size();
    appendBand(out, r, k, k1, std::max(r[k].top, ybot), r[k].bottom);
    appended(start);
    out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(k1), r.end());
  };
  if (i < r1.size() && append1) appendRest(r1, i);
  if (j < r2.size() && append2) appendRest(r2, j);
  return out;
}

Rect boundingBox(const Rects& v) {
  if (v.empty()) return Rect{};
  Rect box = v.front();
  for (const Rect& r : v) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// --- nodes ---------------------------------------------------------------

void Region::appendNode(const Rect& r) {
  void* block = DA::sharedAllocator.allocate();
  if (!block) throw std::bad_alloc();
  Node* n = ::new (block) Node{last_, nullptr, r};
  if (last_)
    last_->next = n;
  else
    first_ = n;
  last_ = n;
  ++count_;
}

void Region::removeLastNode() noexcept {
  Node* n = last_;
  last_ = n->prev;
  if (last_)
    last_->next = nullptr;
  else
    first_ = nullptr;
  --count_;
  DA::RegularAllocator::freeShared(n);
}

void Region::assignRects(const std::vector<Rect>& rects) {
  Node* n = first_;
  std::size_t k = 0;
  for (; n && k < rects.size(); n = n->next, ++k) n->rect = rects[k];
  if (k < rects.size()) {
    for (; k < rects.size(); ++k) appendNode(rects[k]);
  } else {
    while (static_cast<std::size_t>(count_) > rects.size()) removeLastNode();
  }
}

std::vector<Rect> Region::bandList() const {
  if (count_ == 0) return extents_.isEmpty() ? Rects{} : Rects{extents_};
  Rects v;
  v.reserve(static_cast<std::size_t>(count_));
  for (Node* n = first_; n; n = n->next) v.push_back(n->rect);
  return v;
}

std::vector<Rect> Region::rects() const { return bandList(); }

bool Region::contains(std::int32_t x, std::int32_t y) const {
  for (const Rect& r : bandList())
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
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
  other.first_ = other.last_ = nullptr;
  other.count_ = 0;
  other.extents_ = Rect{};
}

Region& Region::operator=(Region&& other) noexcept {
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
  while (last_) removeLastNode();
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
  destination.assignRects(bandList());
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
  if (count_ == 0) {
    if (extents_.isEmpty()) extents_ = Rect{};
    return;
  }
  extents_ = boundingBox(bandList());
}

// --- set operations --------------------------------------------------------

// The nodes are built in a region of their own and then taken over, so that
// the operands (which the destination may be) stay intact until then.
void Region::takeCombined(const std::vector<Rect>& rects) {
  Region result;
  result.assignRects(rects);
  result.updateExtents();
  takeFrom(result);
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
  destination.takeCombined(combine(a.bandList(), b.bandList(), Op::unite, true, true));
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
  destination.takeCombined(combine(a.bandList(), b.bandList(), Op::intersect, false, false));
}

void Region::subtract(Region& destination, const Region& a, const Region& b) {
  if (a.isEmpty() || b.isEmpty() || !overlap(a.extents_, b.extents_)) {
    a.copyTo(destination);
    return;
  }
  destination.takeCombined(combine(a.bandList(), b.bandList(), Op::subtract, true, false));
}

// --- in-place addition ------------------------------------------------------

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
  Rects v = bandList();
  const Rect box{std::min(extents_.left, r.left), std::min(extents_.top, r.top), std::max(extents_.right, r.right),
                 std::max(extents_.bottom, r.bottom)};

  auto sameSingle = [&](std::size_t start, std::size_t end) {
    return end - start == 1 && v[start].left == r.left && v[start].right == r.right;
  };
  constexpr std::size_t none = static_cast<std::size_t>(-1);

  std::int32_t t = r.top;
  std::size_t previous = none;
  std::size_t i = 0;
  while (i < v.size() && t < r.bottom) {
    std::size_t end = bandEnd(v, i);
    const std::int32_t a = v[i].top;
    if (v[i].bottom <= t) {  // a band above the rectangle
      previous = i;
      i = end;
      continue;
    }
    if (t < a) {  // a gap above this band
      if (sameSingle(i, end) && r.bottom >= a) {
        v[i].top = t;
        if (previous != none && bandEnd(v, previous) == i && sameSingle(previous, i) && v[previous].bottom >= t) {
          v[i].top = v[previous].top;
          v.erase(v.begin() + static_cast<std::ptrdiff_t>(previous));
          --i;
          --end;
          previous = none;
          for (std::size_t k = 0; k < i;) {  // the band before the merged one
            const std::size_t e = bandEnd(v, k);
            if (e == i) previous = k;
            k = e;
          }
        }
      } else {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), Rect{r.left, t, r.right, std::min(r.bottom, a)});
        previous = i;
        ++i;
        ++end;
      }
      t = a;
      if (t >= r.bottom) break;
    }

    const bool covered =
        std::any_of(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(end),
                    [&](const Rect& x) { return x.left <= r.left && x.right >= r.right; });
    if (!covered) {
      if (v[i].top < t) {  // split off the part above the rectangle
        Rects upper(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(end));
        for (Rect& x : upper) x.bottom = t;
        for (std::size_t k = i; k < end; ++k) v[k].top = t;
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), upper.begin(), upper.end());
        i += upper.size();
        end += upper.size();
        previous = none;
      }
      if (r.bottom < v[i].bottom) {  // split off the part below it
        Rects lower(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(end));
        for (Rect& x : lower) x.top = r.bottom;
        for (std::size_t k = i; k < end; ++k) v[k].bottom = r.bottom;
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(end), lower.begin(), lower.end());
      }
      // Merge [r.left, r.right) into the band's intervals.
      const std::int32_t top = v[i].top, bottom = v[i].bottom;
      std::size_t k = i;
      while (k < end && v[k].right < r.left) ++k;
      if (k == end || v[k].left > r.right) {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(k), Rect{r.left, top, r.right, bottom});
        ++end;
      } else {
        v[k].left = std::min(v[k].left, r.left);
        v[k].right = std::max(v[k].right, r.right);
        std::size_t m = k + 1;
        while (m < end && v[m].left <= v[k].right) {
          v[k].right = std::max(v[k].right, v[m].right);
          ++m;
        }
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(k + 1), v.begin() + static_cast<std::ptrdiff_t>(m));
        end -= m - (k + 1);
      }
      // Coalesce with the previous band when they touch and match.
      if (previous != none && bandEnd(v, previous) == i && v[previous].bottom == v[i].top && end - i == i - previous &&
          std::equal(v.begin() + static_cast<std::ptrdiff_t>(previous), v.begin() + static_cast<std::ptrdiff_t>(i),
                     v.begin() + static_cast<std::ptrdiff_t>(i),
                     [](const Rect& x, const Rect& y) { return x.left == y.left && x.right == y.right; })) {
        const std::int32_t newBottom = v[i].bottom;
        for (std::size_t q = previous; q < i; ++q) v[q].bottom = newBottom;
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(end));
        end = i;
        i = previous;
      }
    }
    t = v[i].bottom;
    previous = i;
    i = end;
  }
  if (t < r.bottom) v.push_back(Rect{r.left, t, r.right, r.bottom});

  assignRects(v);
  extents_ = box;
}

}  // namespace YQ::GP
