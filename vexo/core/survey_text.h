// Survey text files: CSV (a header row of channel names) and XYZ (comment lines beginning with
// "/", line headers "Line N" or "Tie N"), read into lines and channels; and the import of a read
// survey into a new database, the export of one line to CSV.
//
// A CSV file's delimiter is found from its header row (the most frequent of ",", ";" and tab
// outside quotes; blanks when there is none of them) unless it is given. A UTF-8 byte-order mark
// is skipped. Columns named NAME[0], NAME[1], ... form one array channel NAME. Empty cells and "*"
// are dummies. A column is numeric when all its defined values are numbers and text otherwise,
// whatever its first rows hold; the current X and Y and array channels must be numeric. NaN,
// infinity and numbers beyond the range of a double ("nan", "-Infinity", "1e400") are refused in a
// numeric column wherever they stand. Every error names the file, the line number and the column.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexo::survey {

// A bad input: the message names file, line and column ("survey.csv:12: column 3 (Mag): ...").
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Channel {
    std::string name;
    int32_t width = 1;        // values per sample (array channels > 1)
    bool text = false;        // text channel (width 1)
    int32_t text_bytes = 0;   // element size of a text channel, NUL included
    std::vector<size_t> columns;  // source columns, in element order
};

struct Line {
    std::string name;
    size_t rows = 0;
    std::vector<std::vector<double>> values;      // per channel: rows x width (numeric channels)
    std::vector<std::vector<std::string>> texts;  // per channel: rows (text channels)
};

enum class Format { Auto, Csv, Xyz };

struct Survey {
    std::vector<Channel> channels;
    std::vector<Line> lines;  // in order of first appearance
    int x = -1, y = -1;       // channels of the current X and Y, -1 when none
    Format format = Format::Csv;     // as read
    char delimiter = ',';            // CSV: ',', ';', '\t', or ' ' for runs of blanks
    std::vector<std::string> notes;  // what a user should know (a column read as text, ...)
};

// "CSV separated by ';'", "XYZ", ...: how the file was read, for messages.
VEXO_API std::string describe_layout(const Survey& survey);

struct ReadOptions {
    Format format = Format::Auto;     // Auto: XYZ when the first non-blank line begins with "/"
                                      // or "Line"/"Tie", else CSV
    char delimiter = 0;               // CSV: ',', ';', '\t', ' ' (runs of blanks); 0 finds it
    std::string line_column;          // CSV: split lines by this column's values
    std::string x, y;                 // current X and Y; empty: x/easting, y/northing
    std::string default_line = "L0";  // line of rows before any line header / without a line column
    std::function<void(uint64_t bytes)> progress;  // bytes read so far, every few thousand rows
};

// Reads a survey. `label` names the input in messages (the file name). Throws InputError.
VEXO_API Survey read_survey(std::istream& in, const std::string& label, const ReadOptions& options);

struct ImportOptions {
    std::string user = "SUPER", password;
    bool replace = false;  // replace an existing output file (never one open elsewhere)
    std::vector<std::pair<std::string, std::string>> units;  // channel name, units ("UNITS")
    std::string crs;  // the site's CRS (crs.h), kept as the database setting "CRS"; may be empty
};
// Writes `survey` into the new database `file` (through a temporary file renamed on success, so
// that a failed import leaves no file behind; temporary files of killed imports are removed).
// `source` is recorded in the database's comments. Throws std::runtime_error with the reason.
VEXO_API void import_survey(h_ap ap, const Survey& survey, const std::string& file,
                            const std::string& source, const ImportOptions& options);

// Writes line `line` of database `file` as CSV: a header row, then one row per sample; array
// channels as NAME[0], NAME[1], ...; dummies as "*". `channels` empty: every channel with data on
// the line, in channel order. Throws std::runtime_error.
VEXO_API void export_csv(h_ap ap, const std::string& file, const std::string& user,
                         const std::string& password, const std::string& line,
                         const std::vector<std::string>& channels, std::ostream& out);
// Writes the lines `lines` (every line, in database order, when empty) into one CSV. With
// `line_column` the first column holds each row's line name; it is called "Line" (with "_"
// added while an exported channel has that name). `channels` empty: every channel with data on
// one of the lines. A line's rows run to its longest series; shorter ones end in "*". Returns
// the number of rows written (the header not counted).
VEXO_API size_t export_csv(h_ap ap, const std::string& file, const std::string& user,
                           const std::string& password, const std::vector<std::string>& lines,
                           bool line_column, const std::vector<std::string>& channels,
                           std::ostream& out);

}  // namespace vexo::survey
