#include "records/MemoIndxX.h"

#include <cmath>
#include <cstring>

namespace zv {

namespace {
constexpr unsigned char zero_value[8] = {};
}

t_index::t_index() { clear(); }

void t_index::clear() {
    pool_.clear();
    // The root holds an all-zero value (an empty text, 0 or 0.0), so the tree is never empty.
    root_ = make_node(zero_value, sizeof zero_value);
}

t_index::node* t_index::make_node(const void* value, std::size_t size) {
    void* copy = pool_.get(size);
    std::memcpy(copy, value, size);
    auto* n = static_cast<node*>(pool_.get(sizeof(node), alignof(node)));
    *n = node{copy, nullptr, nullptr};
    return n;
}

const void* t_index::lookup(const void* value) {
    node* n = root_;
    for (;;) {
        double c = compare(value, n->value);
        if (c == 0) return n->value;
        node*& child = c < 0 ? n->left : n->right;
        if (!child) {
            child = make_node(value, valuesize(value));
            return child->value;
        }
        n = child;
    }
}

double t_charindex::compare(const void* a, const void* b) const {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

std::size_t t_charindex::valuesize(const void* value) const { return std::strlen(static_cast<const char*>(value)) + 1; }

double t_intgindex::compare(const void* a, const void* b) const {
    std::int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return static_cast<double>(x) - static_cast<double>(y);
}

double t_presindex::compare(const void* a, const void* b) const {
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == y) return 0;
    // A NaN is ordered by its bits, so that every value finds one place in the tree.
    return std::memcmp(a, b, 8);
}

}  // namespace zv
