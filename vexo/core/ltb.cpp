// Lookup tables behind h_ltb (host/ltb.h).
#include "host/ltb.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/ap.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/element.h"

namespace vexo::ltb {

// Every record has exactly as many values as there are field names; load() refuses a file that
// breaks this, and the lookups index by it without further checks.
struct Table {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> records;
};

namespace {

// Splits one line into fields. False with `error` set for an unterminated quote or text after a
// closing quote.
bool split_line(const std::string& line, std::vector<std::string>& out, std::string& error) {
    // For example, a, "b ""c""" , gives three fields: a, then b "c", then an empty one.
    out.clear();
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        if (i < n && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == '"') {
                    // Two quotes in a row inside a quoted field stand for one; a single quote ends
                    // it.
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // Commas and blanks between quotes belong to the value and are not trimmed.
                field += line[i++];
            }
            if (!closed) {
                error = "a quoted field is not closed";
                return false;
            }
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < n && line[i] != ',') {
                error = "text follows a closing quote";
                return false;
            }
        } else {
            size_t start = i;
            while (i < n && line[i] != ',') ++i;
            // Quotes are special only at the start of a field; further in they are kept as
            // ordinary characters.
            field = trim_blanks(std::string_view(line).substr(start, i - start));
        }
        out.push_back(std::move(field));
        // Tested after the field is stored, so a comma at the end of the line yields a last, empty
        // field: "a," has two.
        if (i >= n) break;
        ++i;  // the comma
    }
    return true;
}

void fail(h_ap ap, int32_t number, const std::string& p1, const std::string& p2) {
    if (!ap) return;
    SetParmS_AP(ap, "%1", p1.c_str());
    SetParmS_AP(ap, "%2", p2.c_str());
    RegistErr_AP(ap, number, "hCreat_LTB");
}

}  // namespace

// Returns the whole table or null; one bad line rejects the file, and the error names that line.
std::unique_ptr<Table> load(h_ap ap, const char* file) {
    if (!file || !file[0]) {
        fail(ap, 20104, "", "no file name");
        return nullptr;
    }
    // Binary mode leaves line ends as they are in the file, so the carriage return is removed
    // below on every platform.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail(ap, 20104, file, std::strerror(errno));
        return nullptr;
    }
    auto table = std::make_unique<Table>();
    std::string line, error;
    std::vector<std::string> fields;
    int32_t number = 0;
    bool header = true;
    while (std::getline(in, line)) {
        // Blank lines count as well, so the number in an error matches the one an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte order mark would otherwise become part of the first field's name, and a
        // search for that name would fail.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (trim_blanks(line).empty()) continue;
        if (!split_line(line, fields, error)) {
            fail(ap, 10000, std::string(file) + ", line " + std::to_string(number), error);
            return nullptr;
        }
        // The first line that is not blank names the fields.
        if (header) {
            table->fields = fields;
            header = false;
            continue;
        }
        if (fields.size() != table->fields.size()) {
            fail(ap, 10000, std::string(file) + ", line " + std::to_string(number),
                 std::to_string(fields.size()) + " fields where the header names " +
                     std::to_string(table->fields.size()));
            return nullptr;
        }
        table->records.push_back(fields);
    }
    // The loop ends alike at the end of the file and on a read error; without this test a table
    // cut short would pass as complete.
    if (in.bad()) {
        fail(ap, 20104, file, "read error");
        return nullptr;
    }
    // Reached with a file that is empty or holds only blank lines.
    if (header) {
        fail(ap, 10000, file, "the table has no header row");
        return nullptr;
    }
    return table;
}

// Null for a missing table or an index out of range; negatives are tested before the casts, which
// would turn them into huge numbers. The pointer is valid as long as the table.
const std::string* cell(const Table* t, int32_t record, int32_t field) {
    if (!t || record < 0 || field < 0 || static_cast<size_t>(record) >= t->records.size() ||
        static_cast<size_t>(field) >= t->fields.size())
        return nullptr;
    return &t->records[static_cast<size_t>(record)][static_cast<size_t>(field)];
}

}  // namespace vexo::ltb

namespace {
vexo::ltb::Table* table_of(h_ltb ltb) { return reinterpret_cast<vexo::ltb::Table*>(ltb); }
}  // namespace

h_ltb hCreat_LTB(h_ap ap, const char* file) {
    try {
        // Ownership passes to the caller, who ends it with Destr_LTB.
        return reinterpret_cast<h_ltb>(vexo::ltb::load(ap, file).release());
    } catch (const std::exception&) {
        // Faults in the file were registered by load(); an exception such as lack of memory gives
        // null without a message.
        return nullptr;
    }
}

void Destr_LTB(h_ltb ltb) { delete table_of(ltb); }

int32_t lRecords_LTB(h_ltb ltb) {
    return ltb ? static_cast<int32_t>(table_of(ltb)->records.size()) : 0;
}

int32_t lFields_LTB(h_ltb ltb) {
    return ltb ? static_cast<int32_t>(table_of(ltb)->fields.size()) : 0;
}

int32_t lFindField_LTB(h_ltb ltb, const char* name) {
    if (!ltb || !name) return -1;
    const auto& fields = table_of(ltb)->fields;
    // Blanks around the wanted name do not count. If a name occurs twice in the header, the first
    // column is found.
    const std::string wanted = vexo::trim_blanks(name);
    for (size_t i = 0; i < fields.size(); ++i)
        if (vexo::data::iequals(fields[i], wanted)) return static_cast<int32_t>(i);
    return -1;
}

int32_t lFindRecord_LTB(h_ltb ltb, int32_t field, const char* value) {
    // The check against lFields_LTB is what makes the index into each record below valid.
    if (!ltb || !value || field < 0 || field >= lFields_LTB(ltb)) return -1;
    const auto& records = table_of(ltb)->records;
    const std::string wanted = vexo::trim_blanks(value);
    // Searches from the top, so the first of several equal values wins.
    for (size_t r = 0; r < records.size(); ++r)
        if (vexo::data::iequals(records[r][static_cast<size_t>(field)], wanted))
            return static_cast<int32_t>(r);
    return -1;
}

int16_t sGetString_LTB(h_ltb ltb, int32_t record, int32_t field, char* value, int32_t size) {
    // A null handle needs no test of its own: cell() answers null for it.
    const std::string* c = vexo::ltb::cell(table_of(ltb), record, field);
    if (!c) return 1;
    vexo::copy_bounded(*c, value, size);
    return 0;
}

int16_t sGetDouble_LTB(h_ltb ltb, int32_t record, int32_t field, double* value) {
    const std::string* c = vexo::ltb::cell(table_of(ltb), record, field);
    // Parsed into a local, so the caller's value is unchanged when the cell is missing or not a
    // number.
    double v = 0.0;
    if (!c || !value || !vexo::data::parse_number(*c, v)) return 1;
    *value = v;
    return 0;
}
