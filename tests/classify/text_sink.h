// A CLASSIFY_TEXT that collects the lines in a string ("\n" line ends).
#pragma once

#include <string>

#include "classify/classify_text.h"

struct StringSink {
    std::string text;
    CLASSIFY_TEXT out{this, [](void* s, const char* t) { static_cast<StringSink*>(s)->text += t; },
                      [](void* s) { static_cast<StringSink*>(s)->text += '\n'; }};
};
