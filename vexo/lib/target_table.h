// The group line of a target database as a table of whole channels: what the host reads from
// fitted targets (to classify them) and adds beside the module's channels (pick amplitudes,
// classifier scores). The layout of target databases is the module's (ordilexutil/fitdb.h): one
// row per target on the group line, whose name is the analysis's target group ("Targets").
//
// Every failure throws std::runtime_error naming the file, and the line or channel.
#pragma once

#include "host/host_base.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::targets {

class VEXO_API TargetTable {
public:
    // Opens `file` (read-write when `write`) as `user` with `password` and finds the group line.
    TargetTable(h_ap ap, const std::string& file, const std::string& group, bool write,
                const std::string& user = "SUPER", const std::string& password = "");
    ~TargetTable();
    TargetTable(const TargetTable&) = delete;
    TargetTable& operator=(const TargetTable&) = delete;

    const std::string& file() const { return file_; }
    h_db db() const { return db_; }
    // Rows of the group line: the length of its current X channel's series.
    int32_t rows() const { return rows_; }
    bool has(const std::string& channel) const;
    // The database registry's setting `key` ("" when absent).
    std::string setting(const std::string& key) const;

    // A numeric channel's series as doubles, `rows()` long: dummies, and rows past the end of a
    // shorter series, are NaN. A missing channel throws.
    std::vector<double> numbers(const std::string& channel) const;
    // A channel's series as texts, `rows()` long (numbers as the channel shows them; "" past the
    // end of the series and for dummies).
    std::vector<std::string> texts(const std::string& channel) const;
    // Replaces the series of a double channel (created with `decimals` display decimals and
    // `units` when missing; NaN written as the dummy). Not committed.
    void write_numbers(const std::string& channel, const std::vector<double>& values,
                       const std::string& units, int32_t decimals);
    void commit();

private:
    int32_t find(const std::string& channel) const;
    std::string errors() const;
    h_ap ap_;
    std::string file_;
    h_db db_ = nullptr;
    int32_t line_ = -1;
    int32_t rows_ = 0;
    int16_t keep_ = 0;  // the application's errors before the table was opened
};

}  // namespace vexo::targets
