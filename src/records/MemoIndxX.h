// Value indexes: each keeps one copy of every distinct value it was asked for, so equal values
// share one address. Link tables intern their texts in a process-wide text index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/MemoryX.h"

namespace zv {

// An unbalanced binary search tree whose nodes and value copies come from one pool. It never
// rebalances: it relies on values arriving in no particular order.
class t_index {
public:
    t_index();
    virtual ~t_index() = default;
    t_index(const t_index&) = delete;
    t_index& operator=(const t_index&) = delete;

    // The stored copy of the value, made on the first request for it.
    const void* lookup(const void* value);
    // Forgets every value; the index starts again with its all-zero root.
    void clear();

protected:
    // Sign orders two values: negative when a comes before b.
    virtual double compare(const void* a, const void* b) const = 0;
    virtual std::size_t valuesize(const void* value) const = 0;

private:
    struct node {
        const void* value;
        node* left;
        node* right;
    };
    node* make_node(const void* value, std::size_t size);

    t_memory pool_;
    node* root_ = nullptr;
};

class t_charindex : public t_index {
public:
    const char* lookup_text(const char* text) { return static_cast<const char*>(lookup(text)); }

protected:
    double compare(const void* a, const void* b) const override;
    std::size_t valuesize(const void* value) const override;
};

class t_intgindex : public t_index {
protected:
    double compare(const void* a, const void* b) const override;
    std::size_t valuesize(const void*) const override { return 4; }
};

class t_presindex : public t_index {
protected:
    double compare(const void* a, const void* b) const override;
    std::size_t valuesize(const void*) const override { return 8; }
};

class t_dttmindex : public t_presindex {};

}  // namespace zv
