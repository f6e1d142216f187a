// The host's line names: a type letter, the line number and, for versions other than 0, "." and
// the version. Different (number, type, version) give different names because the letter fixes
// the type and the "." separates the version from the number.
#include "host/db.h"
#include "vexo/core/element.h"

#include <string>

namespace {

char type_letter(int32_t type) {
    static const char letters[] = "LBTSRPD";
    return type >= 0 && type <= DB_LINE_TYPE_GROUP ? letters[type] : 'L';
}

void compose(const std::string& number, int32_t type, int32_t version, char* name, int32_t size) {
    std::string n(1, type_letter(type));
    n += number;
    if (version != 0) n += "." + std::to_string(version);
    vexo::data::copy_text(n, name, size);
}

}  // namespace

void SetLineName_DB(int32_t number, int32_t type, int32_t version, char* name, int32_t size) {
    compose(std::to_string(number), type, version, name, size);
}

void SetLineNameS_DB(const char* number, int32_t type, int32_t version, char* name, int32_t size) {
    std::string t = number ? number : "";
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    // A decimal integer is written as SetLineName_DB writes it ("007" and "7" name one line).
    size_t digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    bool integer = t.size() > digits && t.find_first_not_of("0123456789", digits) == std::string::npos &&
                   t.size() - digits <= 9;
    if (integer) compose(std::to_string(std::stol(t)), type, version, name, size);
    else compose(t, type, version, name, size);
}
