/*
 * Exercises the record library's storage helpers through what callers can observe: the block pool
 * t_memory, the value-sharing indexes, the t_data list with freed slots, the growing text t_pchar
 * and the fixed-capacity t_buffer. Each test builds its own objects, so nothing is shared between
 * tests. Several checks pin limits the classes enforce, such as block and buffer sizes, and the
 * exact text of the library's Exception messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errors.h"
#include "records/MemoIndxX.h"
#include "records/MemoryX.h"

using namespace zv;

TEST(Memory, PoolServesFromBlocksAndAgainAfterClear) {
    t_memory pool;
    char* a = static_cast<char*>(pool.get(100));
    char* b = static_cast<char*>(pool.get(100));
    EXPECT_EQ(b, a + 100);  // served in order from the block's low end
    EXPECT_EQ(pool.blocks(), 1u);
    // These 700 requests of 100 bytes come after the first 200 bytes and must spill into exactly
    // one new block. So a block holds fewer than 70200 bytes, but two blocks hold them all.
    for (int i = 0; i < 700; ++i) pool.get(100);
    EXPECT_EQ(pool.blocks(), 2u);
    // clear drops every block, and the next get starts a fresh one; the memset shows that memory
    // is writable.
    pool.clear();
    EXPECT_EQ(pool.blocks(), 0u);
    std::memset(pool.get(10), 1, 10);
    EXPECT_EQ(pool.blocks(), 1u);
}

TEST(Memory, RequestLargerThanABlockGetsABlockOfItsOwn) {
    t_memory pool;
    char* small = static_cast<char*>(pool.get(16));
    // The oversized request gets a block of its own without taking over small requests: the next
    // 16 bytes still follow the first 16, and only two blocks exist.
    auto* big = static_cast<char*>(pool.get(200000));
    std::memset(big, 7, 200000);  // the whole request is usable (the sanitizer build checks)
    char* next = static_cast<char*>(pool.get(16));
    EXPECT_EQ(next, small + 16);  // the newest block keeps serving small requests
    EXPECT_EQ(pool.blocks(), 2u);
}

TEST(Index, EqualValuesShareOneCopy) {
    t_charindex texts;
    std::string a = "hello", b = "hello";
    // lookup_text returns the index's stored copy rather than the caller's pointer, so equal texts
    // from different buffers come back as one address.
    const char* pa = texts.lookup_text(a.c_str());
    EXPECT_EQ(pa, texts.lookup_text(b.c_str()));
    EXPECT_NE(pa, a.c_str());
    EXPECT_NE(pa, texts.lookup_text("Hello"));  // case matters
    EXPECT_STREQ(texts.lookup_text(""), "");     // the root's empty text

    t_intgindex ints;
    std::int32_t x = 5, y = 5, z = -5;
    // The integer and float indexes take a pointer to the value and likewise return one shared
    // address per distinct value.
    EXPECT_EQ(ints.lookup(&x), ints.lookup(&y));
    EXPECT_NE(ints.lookup(&x), ints.lookup(&z));

    t_presindex floats;
    double f = 0.5, g = 0.5;
    EXPECT_EQ(floats.lookup(&f), floats.lookup(&g));
}

TEST(Index, SortedInputDoesNotOverflowTheStack) {
    t_intgindex ints;
    // Ascending keys make each new node hang off the last one, so the tree is 20000 levels deep;
    // the final lookups show lookup copes with that depth.
    for (std::int32_t i = 1; i <= 20000; ++i) ints.lookup(&i);  // a degenerate, list-shaped tree
    std::int32_t last = 20000;
    std::int32_t again = 20000;
    EXPECT_EQ(ints.lookup(&last), ints.lookup(&again));
}

TEST(Data, PackKeepsOrderAroundEmptySlots) {
    t_data<int> list;
    for (int i = 0; i < 8; ++i) list.add(std::make_unique<int>(i));
    // Freed slots stay in the list until pack removes them; the survivors keep their order, giving
    // 2 3 5 6.
    for (long i : {0L, 1L, 4L, 7L}) list.free_item(i);
    list.pack();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(*list[0], 2);
    EXPECT_EQ(*list[1], 3);
    EXPECT_EQ(*list[2], 5);
    EXPECT_EQ(*list[3], 6);
    // Index 9 is past the 4 packed items, so remove throws, and the message carries the index.
    try {
        list.remove(9);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (9)");
    }
}

TEST(PChar, GrowsAndCuts) {
    t_pchar text;
    EXPECT_STREQ(text.c_str(), "");
    std::string piece(100000, 'x');
    // Ten 100000-byte appends plus 4 bytes that start with a zero give 1000004: length counts
    // bytes, not up to the first zero.
    for (int i = 0; i < 10; ++i) text.append(piece);
    text.append("\0end", 4);
    EXPECT_EQ(text.length(), 1000004u);
    EXPECT_EQ(text.view().substr(1000000), std::string_view("\0end", 4));
    // cut drops trailing bytes, 1000004 - 3 = 1000001; a cut of the whole length is refused, and
    // the terminator always stays after the last byte.
    text.cut(3);
    EXPECT_EQ(text.length(), 1000001u);
    text.cut(1000001);  // would leave nothing: refused
    EXPECT_EQ(text.length(), 1000001u);
    EXPECT_EQ(text.c_str()[text.length()], 0);
}

TEST(Buffer, PositionsAndLimits) {
    t_buffer buf(16);
    buf.write("+OK ready\r\n");
    EXPECT_EQ(buf.available(), 11u);
    // pos reports a 1-based position, with 0 for not found, while scan gives the 0-based offset:
    // "\r" sits at offset 9, position 10.
    EXPECT_EQ(buf.pos("\r\n"), 10u);
    EXPECT_EQ(buf.pos("-ERR"), 0u);
    EXPECT_EQ(buf.scan("\r\n"), 9);
    buf.skip(4);
    EXPECT_EQ(buf.unread(), "ready\r\n");
    // compact moves the 7 unread bytes to the front, leaving 16 - 7 = 9 free.
    buf.compact();
    EXPECT_EQ(buf.free(), 9u);
    buf.skip(buf.available());  // exactly what there is
    EXPECT_EQ(buf.available(), 0u);
    try {
        buf.skip(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), win("Недостаточно данных в буфере."));
    }
    buf.reset();
    // A 17-byte write exceeds the capacity of 16 and throws without storing anything; exactly 16
    // fits and leaves no room.
    EXPECT_THROW(buf.write(std::string(17, 'x')), Exception);
    EXPECT_EQ(buf.available(), 0u);
    buf.write(std::string(16, 'x'));
    EXPECT_EQ(buf.free(), 0u);
}
