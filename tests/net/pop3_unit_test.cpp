/*
 * Unit checks for two helpers. parse_requests splits its input at semicolons into requests of
 * blank-separated fields. pop3_default_port turns a zero port into 110 or, with pop3_tls, 995.
 */
#include <gtest/gtest.h>

#include "net/pop3.h"

using namespace zv;

TEST(Pop3Requests, FieldsBySingleBlanks) {
    // There are three requests because the trailing ";;" adds none. In "4  50 " the double blank
    // gives fields "4", "", "50" and "", so message_id and uidl come back empty.
    auto r = parse_requests("3 <id@x> 1200 uid-3;4  50 ;5 a b c d e;;");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].number, "3");
    EXPECT_EQ(r[0].message_id, "<id@x>");
    EXPECT_EQ(r[0].size, "1200");
    EXPECT_EQ(r[0].uidl, "uid-3");
    EXPECT_EQ(r[1].message_id, "");  // two blanks leave an empty field
    EXPECT_EQ(r[1].size, "50");
    EXPECT_EQ(r[1].uidl, "");
    EXPECT_EQ(r[2].uidl, "c");  // what follows the fourth field is dropped
}

TEST(Pop3Ports, ZeroMeansTheProtocolDefault) {
    EXPECT_EQ(pop3_default_port(0, 0), 110);
    EXPECT_EQ(pop3_default_port(0, pop3_tls), 995);
    EXPECT_EQ(pop3_default_port(1995, pop3_tls), 1995);
}
