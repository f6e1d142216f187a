/*
 * Turns the CRS text of a site into WKT and a WKT into a short label. crs_wkt first lets
 * check_crs_form refuse unknown forms, then picks the GDAL import that fits the form and exports
 * the result. GDAL's own messages are silenced during the work, and failures of crs_wkt reach the
 * caller as GridError.
 */
#include "vexo/core/crs.h"

#include "vexo/core/grid.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <cctype>
#include <memory>

namespace vexo::grid {
namespace {

struct SrsCloser {
    void operator()(void* h) const {
        OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(h));
    }
};
using Srs = std::unique_ptr<void, SrsCloser>;

// Accepts letters, one colon and digits, with neither side empty: "EPSG:32617" passes, "EPSG:" and
// "EPSG:1:2" do not.
bool is_authority_code(const std::string& t) {
    const size_t colon = t.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (i < colon ? !std::isalpha(c) : i > colon && !std::isdigit(c)) return false;
    }
    return true;
}

// Checks only the keyword before the first bracket, such as PROJCS; whether the rest is valid is
// left to the import.
bool is_wkt(const std::string& t) {
    const size_t bracket = t.find('[');
    if (bracket == std::string::npos || bracket == 0) return false;
    for (size_t i = 0; i < bracket; ++i)
        if (!std::isalpha(static_cast<unsigned char>(t[i])) && t[i] != '_') return false;
    return true;
}

}  // namespace

void check_crs_form(const std::string& text) {
    if (!is_authority_code(text) && !is_wkt(text) && text.rfind("+proj=", 0) != 0)
        throw GridError("the CRS \"" + text +
                        "\" is neither an authority code (EPSG:32617), a WKT "
                        "definition nor a PROJ string (+proj=...)");
}

std::string crs_wkt(const std::string& text) {
    check_crs_form(text);
    Srs srs(OSRNewSpatialReference(nullptr));
    auto* h = static_cast<OGRSpatialReferenceH>(srs.get());
    OGRErr err = OGRERR_UNSUPPORTED_SRS;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    if (is_authority_code(text)) {
        // This call would also accept file names and URLs, so it must stay behind the form test.
        err = OSRSetFromUserInput(h, text.c_str());
    } else if (is_wkt(text)) {
        std::string copy = text;
        char* p = copy.data();  // GDAL advances the pointer past what it read
        err = OSRImportFromWkt(h, &p);
    } else {
        err = OSRImportFromProj4(h, text.c_str());
    }
    // Copied at once, because the message buffer belongs to GDAL and later calls can overwrite it.
    const std::string why = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    char* wkt = nullptr;
    if (err != OGRERR_NONE || OSRExportToWkt(h, &wkt) != OGRERR_NONE || !wkt || !*wkt) {
        // The export may have allocated a text even on this path; CPLFree accepts null.
        CPLFree(wkt);
        throw GridError("the CRS \"" + text + "\" is not known" + (why.empty() ? "" : ": " + why));
    }
    std::string out(wkt);
    CPLFree(wkt);
    return out;
}

std::string crs_label(const std::string& wkt) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    Srs srs(OSRNewSpatialReference(wkt.c_str()));
    CPLPopErrorHandler();
    auto* h = static_cast<OGRSpatialReferenceH>(srs.get());
    if (!h) return wkt;
    // A null key asks for the authority of the whole CRS, not of one of its parts.
    const char* name = OSRGetAuthorityName(h, nullptr);
    const char* code = OSRGetAuthorityCode(h, nullptr);
    if (name && code) return std::string(name) + ":" + code;
    return wkt;
}

}  // namespace vexo::grid
