/*
 * Checks the catalogue through its public functions: generation is repeatable, known parts carry
 * the expected texts, search splits and caps its hits, and BOM values parse and match to the
 * expected parts. The tests read one shared catalogue, and several run a table of cases in a loop
 * whose failure messages name the case. Expected values are exact strings and numbers, so a change
 * to the generated data or to the accepted notations shows up here.
 */
#include "catalogue.h"

#include <set>

#include <gtest/gtest.h>

namespace devserver {
namespace {

// Built on the first call and kept for the rest of the run; only the determinism test pays for a
// second generation.
const Catalogue& catalogue() {
    static const Catalogue c = Catalogue::Generate();
    return c;
}

TEST(DevserverCatalogue, IsDeterministicWithUniqueIdsAndMpns) {
    // A fresh generation is compared with the shared one index by index, so a change of order
    // fails as well as a change of content.
    Catalogue again = Catalogue::Generate();
    const auto& a = catalogue().parts();
    const auto& b = again.parts();
    // Has to stop the test on a difference, since the loop below indexes b up to the size of a.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GE(a.size(), 2000u);
    EXPECT_LE(a.size(), 10000u);
    std::set<int64_t> ids;
    std::set<std::string> mpns;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].mpn, b[i].mpn);
        EXPECT_EQ(a[i].available, b[i].available);
        // insert gives false in second for a value that is already present, so a repeated id fails
        // and is printed.
        EXPECT_TRUE(ids.insert(a[i].id).second) << a[i].id;
        EXPECT_TRUE(mpns.insert(a[i].mpn).second) << a[i].mpn;
    }
}

TEST(DevserverCatalogue, GeneratesRealisticPassiveNumbers) {
    struct Case {
        const char* mpn;
        const char* manufacturer;
        const char* description;
    };
    // The same value appears in different number schemes: 10k in 0603 is written 10K in one row
    // and 1002 in another. Descriptions are compared whole, so spacing and unit spelling count
    // too.
    const Case cases[] = {
        {"RC0603FR-0710KL", "Yageo", "RES SMD 10k Ohm 1% 1/10W 0603"},
        {"RC0402FR-074K7L", "Yageo", "RES SMD 4.7k Ohm 1% 1/16W 0402"},
        {"RC0805FR-07100RL", "Yageo", "RES SMD 100 Ohm 1% 1/8W 0805"},
        {"RC0603FR-071ML", "Yageo", "RES SMD 1M Ohm 1% 1/10W 0603"},
        {"ERJ-3EKF1002V", "Panasonic", "RES SMD 10k Ohm 1% 1/10W 0603"},
        {"ERJ-2RKF4R70X", "Panasonic", "RES SMD 4.7 Ohm 1% 1/16W 0402"},
        {"GRM188R71H104KA93D", "Murata Electronics", "CAP CER 100nF 50V X7R 0603"},
        {"GRM1555C1H100JA01D", "Murata Electronics", "CAP CER 10pF 50V C0G 0402"},
        {"CL10B104KB8NNNC", "Samsung Electro-Mechanics", "CAP CER 100nF 50V X7R 0603"},
        {"CL21A106KQFNNNE", "Samsung Electro-Mechanics", "CAP CER 10uF 6.3V X5R 0805"},
    };
    for (const auto& c : cases) {
        const Part* p = catalogue().byMpn(c.mpn);
        // Ends the test at a missing part, because the checks below read through p.
        ASSERT_NE(p, nullptr) << c.mpn;
        EXPECT_EQ(p->manufacturer, c.manufacturer) << c.mpn;
        EXPECT_EQ(p->description, c.description) << c.mpn;
    }
    for (const char* mpn : {"LM358DR", "NE555DR", "ATMEGA328P-AU", "STM32F103C8T6", "AMS1117-3.3"})
        EXPECT_NE(catalogue().byMpn(mpn), nullptr) << mpn;
}

TEST(DevserverCatalogue, SearchSplitsExactFromInexactMatches) {
    // The blanks are trimmed from the echoed query but its lower case stays, while the match
    // itself ignores case.
    auto r = catalogue().Search("  lm358dr ");
    EXPECT_EQ(r.Query, "lm358dr");
    ASSERT_EQ(r.ExactMatches->size(), 1u);
    EXPECT_EQ(r.ExactMatches->at(0).MPN, "LM358DR");
    EXPECT_EQ(r.ExactMatches->at(0).Manufacturer, "Texas Instruments");
    // The part found exactly also meets the word rule; it must not be listed a second time.
    EXPECT_TRUE(r.InexactMatches->empty());

    r = catalogue().Search("LM358");
    EXPECT_TRUE(r.ExactMatches->empty());
    std::set<std::string> got;
    // Collected in a set, which leaves the order of the hits open.
    for (const auto& p : *r.InexactMatches) got.insert(p.MPN);
    EXPECT_EQ(got, (std::set<std::string>{"LM358DR", "LM358N", "LM358PWR"}));

    // Words are matched one by one in the MPN or the description.
    r = catalogue().Search("100nF 0402");
    // Without a hit the loop below would check nothing and pass.
    ASSERT_FALSE(r.InexactMatches->empty());
    for (const auto& p : *r.InexactMatches) {
        EXPECT_NE(p.Description->find("100nF"), std::string::npos);
        EXPECT_NE(p.Description->find("0402"), std::string::npos);
    }

    // Broad queries are capped; blank ones find nothing.
    EXPECT_EQ(catalogue().Search("RES").InexactMatches->size(), 50u);
    EXPECT_EQ(catalogue().Search("RES", 7).InexactMatches->size(), 7u);
    // With no words at all, "every word is found" would hold for every part, so the empty result
    // needs its own check.
    auto blank = catalogue().Search("   ");
    EXPECT_TRUE(blank.ExactMatches->empty());
    EXPECT_TRUE(blank.InexactMatches->empty());
    auto none = catalogue().Search("no-such-part-xyz");
    EXPECT_TRUE(none.ExactMatches->empty());
    EXPECT_TRUE(none.InexactMatches->empty());
}

TEST(DevserverCatalogue, ParsesDesignValues) {
    struct Case {
        const char* text;
        std::optional<int64_t> milliohms;
    };
    // In milliohms, 4k7 is 4.7 x 1000 x 1000 = 4,700,000. K and k are equal, but M and m are not:
    // 1M is accepted and 1m refused. A bare number counts as ohms, and leftover text as in 10k5x
    // refuses the whole value.
    const Case resistances[] = {{"10k", 10'000'000}, {"10K", 10'000'000}, {"4k7", 4'700'000}, {"4.7k", 4'700'000},
                                {"100R", 100'000},   {"100", 100'000},    {"1M", 1'000'000'000}, {"0R", 0},
                                {"2.2 Ohm", 2'200},  {"10kΩ", 10'000'000}, {"4R7", 4'700},    {"1m", std::nullopt},
                                {"", std::nullopt},  {"abc", std::nullopt}, {"10k5x", std::nullopt}};
    for (const auto& c : resistances) EXPECT_EQ(parseResistance(c.text), c.milliohms) << c.text;

    struct CapCase {
        const char* text;
        std::optional<int64_t> tenthsPF;
    };
    // In tenths of a picofarad, 22p is 220 and 4u7 is 4,700,000 pF x 10 = 47,000,000. Unlike a
    // resistance, a bare 100 is refused for lack of a unit. A voltage after a slash or blank is
    // ignored.
    const CapCase capacitances[] = {{"100n", 1'000'000}, {"100nF", 1'000'000},   {"0.1uF", 1'000'000}, {"0.1µF", 1'000'000},
                                    {"4u7", 47'000'000}, {"22p", 220},           {"1 uF", 10'000'000}, {"100nF/50V", 1'000'000},
                                    {"10uF 16V", 100'000'000}, {"100", std::nullopt}, {"1F", std::nullopt}, {"x", std::nullopt}};
    for (const auto& c : capacitances) EXPECT_EQ(parseCapacitance(c.text), c.tenthsPF) << c.text;

    EXPECT_EQ(chipPackageOf("Resistor_SMD:R_0603_1608Metric"), "0603");
    EXPECT_EQ(chipPackageOf("C_0805_2012Metric"), "0805");
    EXPECT_EQ(chipPackageOf("0402"), "0402");
    EXPECT_EQ(chipPackageOf("Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"), "");
    // The digits 0603 occur here, but inside a longer number; a size code has to stand alone.
    EXPECT_EQ(chipPackageOf("R_10603"), "");
}

TEST(DevserverCatalogue, MatchesBomValuesToParts) {
    struct Case {
        const char* value;
        const char* footprint;
        const char* ref;
        const char* mpn;  // nullptr = no match
    };
    // For LM358 the footprint decides between parts of one base name: SOIC-8 gives LM358DR, DIP-8
    // gives LM358N, and no footprint gives LM358DR. A value that is itself a full MPN matches
    // whatever the footprint and reference say.
    const Case cases[] = {
        {"10k", "Resistor_SMD:R_0603_1608Metric", "R1", "RC0603FR-0710KL"},
        {"4k7", "Resistor_SMD:R_0402_1005Metric", "R7", "RC0402FR-074K7L"},
        {"470", "Resistor_SMD:R_0603_1608Metric", "R3", "RC0603FR-07470RL"},
        {"100nF", "Capacitor_SMD:C_0603_1608Metric", "C2", "GRM188R71H104KA93D"},
        {"0.1u", "Capacitor_SMD:C_0603_1608Metric", "C2", "GRM188R71H104KA93D"},
        {"10k", "Resistor_THT:R_Axial_DIN0207", "R1", nullptr},      // no chip size
        {"10k", "Capacitor_SMD:C_0603_1608Metric", "C1", nullptr},    // not a capacitance
        {"12.3k", "Resistor_SMD:R_0603_1608Metric", "R1", nullptr},   // not an E24 value
        {"LM358", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "U1", "LM358DR"},
        {"LM358", "Package_DIP:DIP-8_W7.62mm", "U1", "LM358N"},
        {"lm358", "", "U1", "LM358DR"},
        {"NE555", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "U4", "NE555DR"},
        {"AMS1117-3.3", "Package_TO_SOT_SMD:SOT-223-3_TabPin2", "U2", "AMS1117-3.3"},
        {"ATmega328P-AU", "", "U1", "ATMEGA328P-AU"},
        {"RC0805FR-0710KL", "whatever", "X1", "RC0805FR-0710KL"},
        {"Red", "LED_SMD:LED_0603_1608Metric", "D1", nullptr},
        {"", "Resistor_SMD:R_0603_1608Metric", "R1", nullptr},
    };
    for (const auto& c : cases) {
        const Part* p = catalogue().Match(c.value, c.footprint, c.ref);
        if (!c.mpn) {
            EXPECT_EQ(p, nullptr) << c.value << " / " << c.footprint << " matched " << (p ? p->mpn : "");
            continue;
        }
        ASSERT_NE(p, nullptr) << c.value << " / " << c.footprint;
        EXPECT_EQ(p->mpn, c.mpn) << c.value << " / " << c.footprint;
    }
}

}  // namespace
}  // namespace devserver
