// The part catalogue of the development platform: a generated, deterministic
// set of realistic parts (E-series resistors and capacitors in common chip
// packages, and a selection of common ICs and discretes), with search and
// matching of BOM values against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/part.h"

namespace devserver {

struct Part {
    int64_t id = 0;
    std::string mpn;
    std::string manufacturer;
    std::string description;
    int32_t available = 0;
    std::optional<int32_t> moq;

    enum class Kind { Resistor, Capacitor, Other } kind = Kind::Other;
    // Resistors: milliohms; capacitors: tenths of a picofarad.
    int64_t value = 0;
    // Chip size code such as "0603", or an IC package such as "SOIC-8".
    std::string package;
    // For other parts: the generic name a schematic value uses ("LM358").
    std::string baseName;

    api::partSearchResult result() const;
};

// Values as designs write them. Resistors: 10k, 4k7, 4.7K, 100R, 100, 1M,
// 0R, 2.2 Ohm, 10kΩ -> milliohms. Capacitors: 100n, 100nF, 0.1uF, 4u7, 22p,
// 1 µF -> tenths of a picofarad. Anything unclear gives nullopt.
std::optional<int64_t> parseResistance(std::string_view text);
std::optional<int64_t> parseCapacitance(std::string_view text);

// The chip size code (0201, 0402, 0603, 0805, 1206, 1210, 2512) named in a
// footprint such as "Resistor_SMD:R_0603_1608Metric", or empty.
std::string chipPackageOf(std::string_view footprint);

class Catalogue {
public:
    // Always the same parts with the same ids.
    static Catalogue Generate();

    const std::vector<Part>& parts() const { return parts_; }
    const Part* byId(int64_t id) const;
    // Case-insensitive manufacturer part number.
    const Part* byMpn(std::string_view mpn) const;

    // exactMatches: MPN equal to the query (case-insensitive, trimmed);
    // inexactMatches: every word of the query found in the MPN or the
    // description (case-insensitive), exact ones left out, at most `cap`.
    api::partSearchResponse Search(std::string_view query, size_t cap = 50) const;

    // The catalogue part a BOM line stands for, judged from its value, its
    // footprint and the letters of its reference designators ("R", "C",
    // "U", ...), or nullptr when there is no clear match.
    const Part* Match(std::string_view value, std::string_view footprint, std::string_view refPrefix) const;

private:
    std::vector<Part> parts_;
    std::map<int64_t, size_t> byId_;
    std::map<std::string, size_t> byMpn_;  // upper-case MPN
};

}  // namespace devserver
