// Sample mail for the demo: a varied mail box made from a handful of patterns (plain text in
// English and Russian, HTML with a plain alternative, pictures, attachments with Cyrillic names),
// different for every number and the same on every run.
#pragma once

#include <string>

namespace zvdemo {

// Message number n (from 1) for the mail box of `user`, with CR LF line ends.
std::string demo_message(const std::string& user, int n);

}  // namespace zvdemo
