#include "catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "util/text.h"

namespace devserver {

namespace {

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which a plain char above 127 can be.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Letters and digits only, upper-cased ("SOIC-8" -> "SOIC8").
std::string squash(std::string_view s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The length test must come first: the sizes are unsigned, so the subtraction below would wrap for
// a suffix longer than s.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return upper(s.substr(s.size() - suffix.size())) == upper(suffix);
}

// Scrambles an id into 64 well-spread bits with no state, so neighbouring ids get unrelated stock
// figures while the same id gets the same figure on every run. Unsigned overflow wraps by
// definition here.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Exact up to n = 18, the largest power of ten an int64_t holds; zero or a negative n gives 1.
int64_t pow10(int n) {
    int64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// A decimal number written as digits with an optional fraction or an RKM
// letter in place of the decimal point: "4.7", "4k7", "47", "4R7" + unit
// letters. Gives the value times `scale(letter)`, exact, or nullopt.
struct Decimal {
    // "4k7" and "4.7k" both give digits 47 and places 1, so the number stays exact with no
    // floating point.
    int64_t digits = 0;  // all digits as one integer
    int places = 0;      // digits after the decimal point
};

// Parses number [letter [digits]] from s, where letter is one of `letters`
// (matched case-sensitively) and may also stand alone after a fraction.
// Returns the number and the letter (0 when none); `rest` receives what
// follows.
std::optional<std::pair<Decimal, std::string>> parseNumberWithLetter(std::string_view s,
                                                                      const std::vector<std::string>& letters,
                                                                      std::string_view& rest) {
    // Reads digits, then an optional fraction, then an optional letter, and adds every digit to
    // one integer. `rest` is set on success alone, so callers must test the result before they
    // read it.
    Decimal d;
    size_t i = 0;
    int count = 0;
    auto digit = [&](char c) {
        d.digits = d.digits * 10 + (c - '0');
        ++count;
    };
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) digit(s[i++]);
    // A number has to start with a digit: ".5" fails here, as does text with no number at all.
    if (count == 0) return std::nullopt;
    bool point = false;
    if (i < s.size() && s[i] == '.') {
        point = true;
        ++i;
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            digit(s[i++]);
            ++d.places;
        }
        // A point needs a digit after it, so "4." is rejected.
        if (i == start) return std::nullopt;
    }
    std::string letter;
    // The first entry that fits is taken, so an entry that begins with another one would have to
    // stand before it. Entries may be several bytes long, hence the step by l.size().
    for (const auto& l : letters) {
        if (s.substr(i).starts_with(l)) {
            letter = l;
            i += l.size();
            break;
        }
    }
    // The letter stands for the decimal point only when no point was seen. In "4k7" the 7 becomes
    // a decimal place; in "4.7k7" the last 7 stays in `rest`, and the caller decides about it.
    if (!letter.empty() && !point) {
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            digit(s[i++]);
            ++d.places;
        }
    }
    if (count > 15) return std::nullopt;
    rest = s.substr(i);
    return std::pair{d, letter};
}

// Multiplies before dividing, so no fraction is lost on the way: "4k7" is 47 * 1,000,000 / 10 =
// 4,700,000 milliohms. The product can pass the range of int64_t, hence the 128-bit integer.
std::optional<int64_t> scaleExact(Decimal d, int64_t factor) {
    // value = digits / 10^places * factor, required to be whole.
    __int128 v = static_cast<__int128>(d.digits) * factor;
    int64_t div = pow10(d.places);
    // A value finer than the unit is refused rather than rounded: 0.0005 ohm gives 5 * 1000 =
    // 5000, which 10^4 does not divide.
    if (v % div != 0) return std::nullopt;
    v /= div;
    if (v > INT64_MAX) return std::nullopt;
    return static_cast<int64_t>(v);
}

// Closes gaps inside the text as well as at its ends, so "4.7 k" reads as "4.7k".
std::string withoutSpaces(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// "4.7" from 47 / 10, trailing zeros dropped.
std::string decimalText(int64_t num, int64_t den) {
    // Long division that needs den to be a power of ten and num not negative. For 4,700,000 over
    // 1,000,000 the whole part is 4 and 700,000 is left; den drops to 100,000, giving the digit 7
    // and nothing over, so the result is "4.7".
    std::string out = std::to_string(num / den);
    int64_t frac = num % den;
    if (frac == 0) return out;
    out += '.';
    while (frac != 0 && den > 1) {
        den /= 10;
        out += static_cast<char>('0' + frac / den);
        frac %= den;
    }
    return out;
}

// Takes the largest unit that leaves at least 1 before the point: 910,000 milliohms is "910" and
// 1,000,000 is "1k". Plain ohms get no letter, as the description adds the word "Ohm" itself.
std::string resistanceText(int64_t milliohms) {
    if (milliohms >= 1'000'000'000) return decimalText(milliohms, 1'000'000'000) + "M";
    if (milliohms >= 1'000'000) return decimalText(milliohms, 1'000'000) + "k";
    return decimalText(milliohms, 1000);
}

// The limits are in tenths of a picofarad: 10,000 of them make 1 nF and 10,000,000 make 1 uF.
std::string capacitanceText(int64_t tenthsPF) {
    if (tenthsPF >= 10'000'000) return decimalText(tenthsPF, 10'000'000) + "uF";
    if (tenthsPF >= 10'000) return decimalText(tenthsPF, 10'000) + "nF";
    return decimalText(tenthsPF, 10) + "pF";
}

// The two digits of each step, read as a number with one decimal. With a decade they give the
// value: 47 in decade 3 is 4.7 * 10^3 = 4700 ohms.
constexpr std::array<int, 24> kE24 = {10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                                      33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};
// The coarser series used for capacitors, in the same two-digit form.
constexpr std::array<int, 12> kE12 = {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};

// One row of the table of non-chip parts. Ids are handed out by row position, so a row put in the
// middle shifts the ids of the rows after it.
struct OtherPart {
    const char* mpn;
    // The generic name that Match compares with a symbol's value. Rows may share it: LM358 has
    // three, one for each package, and the first is the fallback when the footprint does not
    // settle the choice.
    const char* base;
    const char* manufacturer;
    const char* description;
    // Match looks for this inside the footprint after squash has dropped the punctuation, so
    // "SOIC-8" also fits a footprint that writes SOIC8.
    const char* package;
};

// Common ICs, regulators, discretes and a few electromechanical parts.
constexpr OtherPart kOtherParts[] = {
    {"LM358DR", "LM358", "Texas Instruments", "Dual operational amplifier, 3-32V, SOIC-8", "SOIC-8"},
    {"LM358N", "LM358", "Texas Instruments", "Dual operational amplifier, 3-32V, PDIP-8", "DIP-8"},
    {"LM358PWR", "LM358", "Texas Instruments", "Dual operational amplifier, 3-32V, TSSOP-8", "TSSOP-8"},
    {"LM324DR", "LM324", "Texas Instruments", "Quad operational amplifier, 3-32V, SOIC-14", "SOIC-14"},
    {"TL072CDR", "TL072", "Texas Instruments", "Dual low-noise JFET-input operational amplifier, SOIC-8", "SOIC-8"},
    {"LM393DR", "LM393", "Texas Instruments", "Dual differential comparator, SOIC-8", "SOIC-8"},
    {"NE555DR", "NE555", "Texas Instruments", "Precision timer, 4.5-16V, SOIC-8", "SOIC-8"},
    {"NE555P", "NE555", "Texas Instruments", "Precision timer, 4.5-16V, PDIP-8", "DIP-8"},
    {"SN74HC595DR", "74HC595", "Texas Instruments", "8-bit shift register with output latches, SOIC-16", "SOIC-16"},
    {"SN74LVC1G14DBVR", "74LVC1G14", "Texas Instruments", "Single Schmitt-trigger inverter, SOT-23-5", "SOT-23-5"},
    {"SN65HVD230DR", "SN65HVD230", "Texas Instruments", "3.3V CAN bus transceiver, SOIC-8", "SOIC-8"},
    {"ULN2003ADR", "ULN2003", "Texas Instruments", "Seven Darlington transistor array, SOIC-16", "SOIC-16"},
    {"LM1117IMPX-3.3", "LM1117-3.3", "Texas Instruments", "LDO regulator 3.3V 800mA, SOT-223", "SOT-223"},
    {"LM317DCYR", "LM317", "Texas Instruments", "Adjustable positive regulator 1.5A, SOT-223", "SOT-223"},
    {"TPS62130RGTR", "TPS62130", "Texas Instruments", "3-17V 3A step-down converter, VQFN-16", "VQFN-16"},
    {"ATMEGA328P-AU", "ATmega328P", "Microchip Technology", "8-bit AVR microcontroller, 32KB flash, 20MHz, TQFP-32", "TQFP-32"},
    {"ATMEGA328P-PU", "ATmega328P", "Microchip Technology", "8-bit AVR microcontroller, 32KB flash, 20MHz, PDIP-28", "DIP-28"},
    {"ATTINY85-20SU", "ATtiny85", "Microchip Technology", "8-bit AVR microcontroller, 8KB flash, SOIC-8", "SOIC-8"},
    {"MCP2551-I/SN", "MCP2551", "Microchip Technology", "High-speed CAN transceiver, SOIC-8", "SOIC-8"},
    {"MCP1700T-3302E/TT", "MCP1700-3.3", "Microchip Technology", "LDO regulator 3.3V 250mA, SOT-23", "SOT-23"},
    {"MCP23017-E/SS", "MCP23017", "Microchip Technology", "16-bit I2C I/O expander, SSOP-28", "SSOP-28"},
    {"24LC256-I/SN", "24LC256", "Microchip Technology", "256Kbit I2C serial EEPROM, SOIC-8", "SOIC-8"},
    {"STM32F103C8T6", "STM32F103C8", "STMicroelectronics", "ARM Cortex-M3 microcontroller, 64KB flash, 72MHz, LQFP-48", "LQFP-48"},
    {"STM32F030F4P6", "STM32F030F4", "STMicroelectronics", "ARM Cortex-M0 microcontroller, 16KB flash, TSSOP-20", "TSSOP-20"},
    {"STM32G431CBU6", "STM32G431CB", "STMicroelectronics", "ARM Cortex-M4 microcontroller, 128KB flash, UFQFPN-48", "UFQFPN-48"},
    {"L7805CV", "7805", "STMicroelectronics", "Positive voltage regulator 5V 1.5A, TO-220", "TO-220"},
    {"LD1117S33TR", "LD1117-3.3", "STMicroelectronics", "LDO regulator 3.3V 800mA, SOT-223", "SOT-223"},
    {"L293D", "L293D", "STMicroelectronics", "Push-pull four channel driver with diodes, PDIP-16", "DIP-16"},
    {"AMS1117-3.3", "AMS1117-3.3", "Advanced Monolithic Systems", "LDO regulator 3.3V 1A, SOT-223", "SOT-223"},
    {"AMS1117-5.0", "AMS1117-5.0", "Advanced Monolithic Systems", "LDO regulator 5.0V 1A, SOT-223", "SOT-223"},
    {"AMS1117-1.8", "AMS1117-1.8", "Advanced Monolithic Systems", "LDO regulator 1.8V 1A, SOT-223", "SOT-223"},
    {"NCP1117ST33T3G", "NCP1117-3.3", "onsemi", "LDO regulator 3.3V 1A, SOT-223", "SOT-223"},
    {"MMBT3904LT1G", "MMBT3904", "onsemi", "NPN transistor 40V 200mA, SOT-23", "SOT-23"},
    {"MMBT3906LT1G", "MMBT3906", "onsemi", "PNP transistor 40V 200mA, SOT-23", "SOT-23"},
    {"2N7002LT1G", "2N7002", "onsemi", "N-channel MOSFET 60V 115mA, SOT-23", "SOT-23"},
    {"MBR0520LT1G", "MBR0520", "onsemi", "Schottky diode 20V 0.5A, SOD-123", "SOD-123"},
    {"1N4148W-7-F", "1N4148W", "Diodes Incorporated", "Switching diode 100V 300mA, SOD-123", "SOD-123"},
    {"BAT54S-7-F", "BAT54S", "Diodes Incorporated", "Dual Schottky diode in series 30V, SOT-23", "SOT-23"},
    {"1N4007-E3/54", "1N4007", "Vishay", "Rectifier diode 1000V 1A, DO-41", "DO-41"},
    {"SS34-E3/57T", "SS34", "Vishay", "Schottky rectifier 40V 3A, SMA", "SMA"},
    {"BC847B,215", "BC847B", "Nexperia", "NPN general-purpose transistor 45V 100mA, SOT-23", "SOT-23"},
    {"PESD5V0S1BL,315", "PESD5V0S1BL", "Nexperia", "Bidirectional ESD protection diode 5V, SOD-882", "SOD-882"},
    {"AO3400A", "AO3400A", "Alpha & Omega Semiconductor", "N-channel MOSFET 30V 5.7A, SOT-23", "SOT-23"},
    {"IRLML6402TRPBF", "IRLML6402", "Infineon Technologies", "P-channel MOSFET -20V -3.7A, SOT-23", "SOT-23"},
    {"IRLZ44NPBF", "IRLZ44N", "Infineon Technologies", "N-channel logic-level MOSFET 55V 47A, TO-220", "TO-220"},
    {"CH340G", "CH340G", "WCH", "USB to serial UART bridge, SOIC-16", "SOIC-16"},
    {"CH340C", "CH340C", "WCH", "USB to serial UART bridge, internal clock, SOIC-16", "SOIC-16"},
    {"FT232RL", "FT232RL", "FTDI", "USB to serial UART interface, SSOP-28", "SSOP-28"},
    {"ESP32-WROOM-32E-N4", "ESP32-WROOM-32E", "Espressif Systems", "Wi-Fi and Bluetooth module, 4MB flash, PCB antenna", "MODULE"},
    {"ESP32-C3-MINI-1-N4", "ESP32-C3-MINI-1", "Espressif Systems", "RISC-V Wi-Fi and Bluetooth LE module, 4MB flash", "MODULE"},
    {"W25Q32JVSSIQ", "W25Q32", "Winbond", "32Mbit SPI NOR flash, SOIC-8", "SOIC-8"},
    {"W25Q128JVSIQ", "W25Q128", "Winbond", "128Mbit SPI NOR flash, SOIC-8", "SOIC-8"},
    {"DS3231SN#", "DS3231", "Analog Devices", "Extremely accurate I2C real-time clock, SOIC-16", "SOIC-16"},
    {"MAX3232ESE+", "MAX3232", "Analog Devices", "3.0-5.5V RS-232 transceiver, SOIC-16", "SOIC-16"},
    {"PCF8574T/3,518", "PCF8574", "NXP Semiconductors", "8-bit I2C I/O expander, SOIC-16", "SOIC-16"},
    {"TP4056", "TP4056", "Nanjing Top Power", "1A linear Li-ion battery charger, SOP-8", "SOIC-8"},
    {"LTST-C191KRKT", "LTST-C191KRKT", "Lite-On", "LED red 631nm, 0603", "0603"},
    {"LTST-C191KGKT", "LTST-C191KGKT", "Lite-On", "LED green 571nm, 0603", "0603"},
    {"LTST-C191TBKT", "LTST-C191TBKT", "Lite-On", "LED blue 470nm, 0603", "0603"},
    {"BLM18PG221SN1D", "BLM18PG221SN1D", "Murata Electronics", "Ferrite bead 220 Ohm at 100MHz 1.4A, 0603", "0603"},
    {"ABM8-16.000MHZ-B2-T", "16MHz", "Abracon", "Crystal 16MHz 18pF, 3.2x2.5mm", "3225"},
    {"USB4105-GF-A", "USB4105-GF-A", "GCT", "USB Type-C receptacle, 16 positions, USB 2.0", "USB-C"},
    {"TS-1187A-B-A-B", "TS-1187A-B-A-B", "XKB Connectivity", "Tactile switch SPST 5.1x5.1mm", "SMD"},
    {"SRR1260-100M", "SRR1260-100M", "Bourns", "Shielded power inductor 10uH 4.4A", "SMD"},
};

// What the generator needs to know about one chip size to put together part numbers, descriptions
// and the range of capacitors.
struct ChipSize {
    // Stored as the part's package and compared with what chipPackageOf returns, so a new size
    // must also be in that function's list or Match cannot reach it.
    const char* code;
    const char* yageo;       // Yageo series letters after "RC"
    // The character at index 4 must be the size digit, as the zero-ohm part number takes it from
    // there: '3' in "ERJ-3EKF".
    const char* panasonic;   // Panasonic prefix
    const char* panasonicEnd;
    const char* power;
    const char* murata;      // Murata size code
    const char* murataEnd;
    const char* samsung;     // Samsung size code
    const char* samsungEnd;
    // Both ends are included: 10 to 10,000,000 means 1 pF to 1 uF. Resistors are made without
    // regard to this range.
    int64_t capMin, capMax;  // tenths of a picofarad
};

// Row order fixes the ids of the chip parts, for resistors and capacitors alike.
constexpr ChipSize kChipSizes[] = {
    {"0402", "0402", "ERJ-2RKF", "X", "1/16W", "155", "A01D", "05", "5NNNC", 10, 10'000'000},
    {"0603", "0603", "ERJ-3EKF", "V", "1/10W", "188", "A93D", "10", "8NNNC", 10, 100'000'000},
    {"0805", "0805", "ERJ-6ENF", "V", "1/8W", "21B", "A01L", "21", "FNNNE", 100, 220'000'000},
    {"1206", "1206", "ERJ-8ENF", "V", "1/4W", "31M", "A01L", "31", "HNNNE", 1000, 470'000'000},
};

// Yageo value code: 4K7, 10K, 100R, 1R, 2M2.
std::string rkmCode(int m, int decade) {
    // The letter changes every three decades, and the remainder says where it goes. With m = 47,
    // decade 3 gives "4K7", decade 4 "47K" and decade 5 "470K". A zero second digit is dropped in
    // the first case, so m = 10 in decade 3 is "1K".
    const char letter = decade < 3 ? 'R' : (decade < 6 ? 'K' : 'M');
    int k = decade % 3;
    int a = m / 10, b = m % 10;
    if (k == 0) return b == 0 ? fmt::format("{}{}", a, letter) : fmt::format("{}{}{}", a, letter, b);
    if (k == 1) return fmt::format("{}{}", m, letter);
    return fmt::format("{}0{}", m, letter);
}

// Panasonic four-character value code: 4R70, 47R0, 4701, 1002.
std::string panasonicCode(int m, int decade) {
    // From decade 2 up the code is three significant digits and a count of zeros: 47 in decade 3
    // gives "4701", that is 470 * 10 = 4700 ohms. Lower values would need a negative count, so
    // they use R as the point.
    int a = m / 10, b = m % 10;
    if (decade == 0) return fmt::format("{}R{}0", a, b);
    if (decade == 1) return fmt::format("{}R0", m);
    return fmt::format("{}0{}", m, decade - 2);
}

// Ceramic capacitor value code in picofarads: 1R0, 4R7, 100, 104.
std::string capCode(int m, int decade) {
    // Two digits and a count of zeros, in picofarads: m = 10 in decade 5 gives "104", which is 10
    // * 10^4 pF or 100 nF. Below 10 pF the count would be negative, so R marks the point.
    if (decade == 0) return fmt::format("{}R{}", m / 10, m % 10);
    return fmt::format("{}{}", m, decade - 1);
}

// The material and rating picked for a capacitor, with the letters each maker uses for the
// material.
struct Dielectric {
    const char* name;
    const char* murata;
    char samsung;
    // Tenths of a volt keep 6.3 V a whole number, 63, which the voltage switches can use as a
    // case.
    int volts10;  // rated voltage times ten
};

// Chooses by capacitance alone, whatever the chip size. The steps are 1 nF, 100 nF, 1 uF and 10
// uF. The first three limits include their own value and the last does not: 8.2 uF is rated 10 V,
// but 10 uF already falls to 6.3 V.
Dielectric dielectricFor(int64_t tenthsPF) {
    if (tenthsPF <= 10'000) return {"C0G", "5C", 'C', 500};
    if (tenthsPF <= 1'000'000) return {"X7R", "R7", 'B', 500};
    if (tenthsPF <= 10'000'000) return {"X7R", "R7", 'B', 250};
    if (tenthsPF < 100'000'000) return {"X5R", "R6", 'A', 100};
    return {"X5R", "R6", 'A', 63};
}

// Takes tenths of a volt. A rating with no case of its own gets the 6.3 V code, so a new rating in
// dielectricFor needs a case here too.
const char* murataVoltage(int v) {
    switch (v) {
        case 500: return "1H";
        case 250: return "1E";
        case 160: return "1C";
        case 100: return "1A";
        default: return "0J";
    }
}

// Must cover the same ratings as murataVoltage, or the two makers' part numbers would state
// different voltages for one description.
char samsungVoltage(int v) {
    switch (v) {
        case 500: return 'B';
        case 250: return 'A';
        case 160: return 'O';
        case 100: return 'P';
        default: return 'Q';
    }
}

// 63 gives "6.3V" and 500 gives "50V".
std::string voltText(int volts10) { return decimalText(volts10, 10) + "V"; }

// Stops at the first character that is not a letter: "R12" gives "R", "RN1" gives "RN", and "12"
// gives an empty string.
std::string refLetters(std::string_view ref) {
    std::string out;
    for (char c : ref) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// Passes on the fields a search reports. The kind, value, package and base name serve matching and
// stay inside.
api::partSearchResult Part::result() const {
    api::partSearchResult r;
    r.ID = id;
    r.MPN = mpn;
    r.Manufacturer = manufacturer;
    r.Description = description;
    r.Available = available;
    r.MOQ = moq;
    return r;
}

std::optional<int64_t> parseResistance(std::string_view text) {
    std::string s = withoutSpaces(util::trim(text));
    for (std::string_view suffix : {"ohms", "ohm", "\xCE\xA9", "\xE2\x84\xA6"}) {
        if (endsWithNoCase(s, suffix)) {
            s.resize(s.size() - suffix.size());
            break;
        }
    }
    if (s.empty()) return std::nullopt;
    std::string_view rest;
    auto parsed = parseNumberWithLetter(s, {"R", "r", "E", "k", "K", "M"}, rest);
    if (!parsed || !rest.empty()) return std::nullopt;
    auto [num, letter] = *parsed;
    int64_t factor = 1000;  // milliohms per ohm
    if (letter == "k" || letter == "K") factor = 1'000'000;
    if (letter == "M") factor = 1'000'000'000;
    return scaleExact(num, factor);
}

std::optional<int64_t> parseCapacitance(std::string_view text) {
    std::string_view t = util::trim(text);
    if (auto cut = t.find_first_of("/,"); cut != std::string_view::npos) t = util::trim(t.substr(0, cut));
    // "100 nF 50V": the number and its unit may be separated by a blank;
    // anything after the value is a rating and is ignored.
    std::string s;
    {
        auto sp = t.find(' ');
        std::string_view first = t.substr(0, sp);
        s = std::string(first);
        if (sp != std::string_view::npos) {
            std::string_view next = util::trim(t.substr(sp));
            auto sp2 = next.find(' ');
            std::string_view second = next.substr(0, sp2);
            bool firstIsNumber = !first.empty() && first.find_first_not_of("0123456789.") == std::string_view::npos;
            if (firstIsNumber && !second.empty() && !std::isdigit(static_cast<unsigned char>(second[0]))) s += second;
        }
    }
    std::string_view rest;
    auto parsed = parseNumberWithLetter(s, {"p", "P", "n", "N", "u", "U", "\xC2\xB5", "\xCE\xBC"}, rest);
    if (!parsed) return std::nullopt;
    auto [num, letter] = *parsed;
    if (letter.empty()) return std::nullopt;
    if (!rest.empty() && rest != "F" && rest != "f") return std::nullopt;
    int64_t factor = 10;  // tenths of a picofarad per picofarad
    if (letter == "n" || letter == "N") factor = 10'000;
    if (letter == "u" || letter == "U" || letter == "\xC2\xB5" || letter == "\xCE\xBC") factor = 10'000'000;
    return scaleExact(num, factor);
}

// Returns the first run of digits that is a known size, or an empty string. "R_0603_1608Metric"
// gives "0603".
std::string chipPackageOf(std::string_view footprint) {
    static constexpr std::array<std::string_view, 7> sizes = {"0201", "0402", "0603", "0805", "1206", "1210", "2512"};
    size_t i = 0;
    while (i < footprint.size()) {
        if (!std::isdigit(static_cast<unsigned char>(footprint[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < footprint.size() && std::isdigit(static_cast<unsigned char>(footprint[j]))) ++j;
        std::string_view run = footprint.substr(i, j - i);
        // The whole run has to be equal to a size, so the 0603 inside "10603" does not count.
        if (std::find(sizes.begin(), sizes.end(), run) != sizes.end()) return std::string(run);
        i = j;
    }
    return {};
}

// Uses no clock or random source, so each run gives the same parts, ids and stock. The three
// groups start their ids at 1001, 100001 and 200001, which leaves room for each to grow without
// meeting the next.
Catalogue Catalogue::Generate() {
    Catalogue c;
    auto add = [&](Part p) {
        // Stock and minimum order come from the id through different bits of this hash, so a part
        // whose id changes gets different figures.
        uint64_t h = mix(static_cast<uint64_t>(p.id));
        bool passive = p.kind != Part::Kind::Other;
        // About one part in eleven is out of stock. Otherwise chip parts get a multiple of 100 up
        // to 399,900, and the others get up to 24,999.
        if (h % 11 == 0) p.available = 0;
        else if (passive) p.available = static_cast<int32_t>(((h >> 8) % 4000) * 100);
        else p.available = static_cast<int32_t>((h >> 8) % 25000);
        // Chip parts have a minimum order of 10. About one in seven of the others keeps whatever
        // moq a fresh Part has, and the rest get 1.
        if (passive) p.moq = 10;
        else if ((h >> 40) % 7 != 0) p.moq = 1;
        // The size before push_back is the position the part is about to take, so both index
        // entries must be written first; the part number also has to be read before p is moved
        // away. Positions are stored rather than pointers because parts_ moves its elements as it
        // grows.
        c.byId_[p.id] = c.parts_.size();
        c.byMpn_.emplace(upper(p.mpn), c.parts_.size());
        c.parts_.push_back(std::move(p));
    };

    int64_t id = 1001;
    for (const auto& o : kOtherParts) {
        Part p;
        p.id = id++;
        p.mpn = o.mpn;
        p.manufacturer = o.manufacturer;
        p.description = o.description;
        p.package = o.package;
        // Only parts from this table get a base name; Match finds chip parts by value and package
        // instead.
        p.baseName = o.base;
        add(std::move(p));
    }

    id = 100001;
    for (const auto& size : kChipSizes) {
        // Zero-ohm jumpers first, then the E24 series from 1 ohm to 9.1 megohms.
        for (bool panasonic : {false, true}) {
            Part p;
            p.id = id++;
            p.kind = Part::Kind::Resistor;
            p.value = 0;
            p.package = size.code;
            if (panasonic) {
                // For the 0603 row this gives "ERJ-3GEY0R00V".
                p.mpn = fmt::format("ERJ-{}GEY0R00{}", size.panasonic[4], size.panasonicEnd);
                p.manufacturer = "Panasonic";
            } else {
                p.mpn = fmt::format("RC{}JR-070RL", size.yageo);
                p.manufacturer = "Yageo";
            }
            p.description = fmt::format("RES SMD 0 Ohm jumper {} {}", size.power, size.code);
            add(std::move(p));
        }
        for (int decade = 0; decade <= 6; ++decade) {
            for (int m : kE24) {
                // m holds tenths, so one step is 100 milliohms: 47 in decade 3 is 47 * 1000 * 100
                // = 4,700,000, or 4.7k. The top value, 9.1 megohms, is 9,100,000,000 and needs 64
                // bits.
                int64_t milliohms = static_cast<int64_t>(m) * pow10(decade) * 100;
                std::string valueText = resistanceText(milliohms);
                // Takes the next id at each call, so the order of the calls below sets the ids. It
                // also sets which part Match prefers, as all of them share value and package: the
                // Yageo 1% part comes first.
                auto make = [&](std::string mpn, std::string manufacturer, const char* tolerance) {
                    Part p;
                    p.id = id++;
                    p.kind = Part::Kind::Resistor;
                    p.value = milliohms;
                    p.package = size.code;
                    p.mpn = std::move(mpn);
                    p.manufacturer = std::move(manufacturer);
                    p.description = fmt::format("RES SMD {} Ohm {} {} {}", valueText, tolerance, size.power, size.code);
                    add(std::move(p));
                };
                // For 4.7k in 0603 the part numbers are "RC0603FR-074K7L" and "ERJ-3EKF4701V".
                make(fmt::format("RC{}FR-07{}L", size.yageo, rkmCode(m, decade)), "Yageo", "1%");
                make(fmt::format("{}{}{}", size.panasonic, panasonicCode(m, decade), size.panasonicEnd), "Panasonic", "1%");
                if (std::string_view(size.code) == "0603" || std::string_view(size.code) == "0805")
                    make(fmt::format("RC{}JR-07{}L", size.yageo, rkmCode(m, decade)), "Yageo", "5%");
            }
        }
    }

    id = 200001;
    for (const auto& size : kChipSizes) {
        for (int decade = 0; decade <= 7; ++decade) {
            for (int m : kE12) {
                // m is already in tenths of a picofarad at decade 0: 10 gives 1 pF there and 100
                // nF in decade 5.
                int64_t tenths = static_cast<int64_t>(m) * pow10(decade);
                // Values outside the range are skipped before an id is taken, so the ids stay
                // without gaps. A changed range therefore shifts the ids of later capacitors.
                if (tenths < size.capMin || tenths > size.capMax) continue;
                Dielectric d = dielectricFor(tenths);
                std::string code = capCode(m, decade);
                // C0G parts below 10 pF, which are those of decade 0, get the letter C and larger
                // ones J; the other materials get K.
                char tol = std::string_view(d.name) == "C0G" ? (decade == 0 ? 'C' : 'J') : 'K';
                std::string desc = fmt::format("CAP CER {} {} {} {}", capacitanceText(tenths), voltText(d.volts10), d.name, size.code);
                // Both makers' parts share value, package and description, so Match returns the
                // Murata one, which is added first.
                for (bool samsung : {false, true}) {
                    Part p;
                    p.id = id++;
                    p.kind = Part::Kind::Capacitor;
                    p.value = tenths;
                    p.package = size.code;
                    p.description = desc;
                    if (samsung) {
                        // For 100 nF in 0603 this gives "CL10B104KB8NNNC", and the Murata form
                        // below gives "GRM188R71H104KA93D".
                        p.mpn = fmt::format("CL{}{}{}{}{}{}", size.samsung, d.samsung, code, tol, samsungVoltage(d.volts10), size.samsungEnd);
                        p.manufacturer = "Samsung Electro-Mechanics";
                    } else {
                        p.mpn = fmt::format("GRM{}{}{}{}{}{}", size.murata, d.murata, murataVoltage(d.volts10), code, tol, size.murataEnd);
                        p.manufacturer = "Murata Electronics";
                    }
                    add(std::move(p));
                }
            }
        }
    }
    return c;
}

// The pointer leads into parts_, so it is good only while this catalogue lives and its list is
// unchanged. An unknown id gives nullptr.
const Part* Catalogue::byId(int64_t id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &parts_[it->second];
}

const Part* Catalogue::byMpn(std::string_view mpn) const {
    auto it = byMpn_.find(upper(util::trim(mpn)));
    return it == byMpn_.end() ? nullptr : &parts_[it->second];
}

api::partSearchResponse Catalogue::Search(std::string_view query, size_t cap) const {
    api::partSearchResponse out;
    std::string_view q = util::trim(query);
    out.Query = std::string(q);
    out.ExactMatches.emplace();
    out.InexactMatches.emplace();
    if (q.empty()) return out;

    const Part* exact = byMpn(q);
    if (exact) out.ExactMatches->push_back(exact->result());

    std::vector<std::string> words;
    {
        std::string uq = upper(q);
        size_t i = 0;
        while (i < uq.size()) {
            size_t b = uq.find_first_not_of(" \t", i);
            if (b == std::string::npos) break;
            size_t e = uq.find_first_of(" \t", b);
            words.push_back(uq.substr(b, e == std::string::npos ? std::string::npos : e - b));
            i = e == std::string::npos ? uq.size() : e;
        }
    }
    for (const auto& p : parts_) {
        if (out.InexactMatches->size() >= cap) break;
        if (&p == exact) continue;
        std::string hay = upper(p.mpn) + "\n" + upper(p.description);
        bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; });
        if (all) out.InexactMatches->push_back(p.result());
    }
    return out;
}

const Part* Catalogue::Match(std::string_view value, std::string_view footprint, std::string_view refPrefix) const {
    std::string_view v = util::trim(value);
    if (v.empty()) return nullptr;
    if (const Part* p = byMpn(v)) return p;

    std::string letters = refLetters(refPrefix);
    if (letters == "R" || letters == "C") {
        auto amount = letters == "R" ? parseResistance(v) : parseCapacitance(v);
        std::string package = chipPackageOf(footprint);
        if (!amount || package.empty()) return nullptr;
        Part::Kind kind = letters == "R" ? Part::Kind::Resistor : Part::Kind::Capacitor;
        for (const auto& p : parts_)
            if (p.kind == kind && p.value == *amount && p.package == package) return &p;
        return nullptr;
    }

    std::string base = upper(v);
    std::string fp = squash(footprint);
    const Part* first = nullptr;
    for (const auto& p : parts_) {
        if (p.kind != Part::Kind::Other || upper(p.baseName) != base) continue;
        if (!first) first = &p;
        if (!fp.empty() && fp.find(squash(p.package)) != std::string::npos) return &p;
    }
    return first;
}

}  // namespace devserver
