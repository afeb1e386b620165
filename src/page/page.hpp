#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumivox {

// The pieces that make up the launcher's one HTML document.
struct PageParts {
    std::string_view skeleton;           // the document with its four placeholders
    std::string_view stylesheet;         // goes in for "/*CSS*/"
    std::span<const std::uint8_t> logo;  // PNG bytes; a data URI of them goes in for "/*LOGO*/"
    std::string_view icons;              // the icon map's JSON text, for "/*APP_ICONS*/"
    std::string_view script;             // goes in for "/*JS*/"
};

// Fills the skeleton's placeholders in the order stylesheet, logo, icons, script. Each step
// replaces only the first occurrence in the text built so far, and inserts its text
// unchanged; a placeholder that is not found is left alone.
std::string assemblePage(const PageParts& parts);

// The whole interface as one document, assembled from the embedded web files. A file that is
// missing counts as empty, so the page loads without that part.
std::string page();

}  // namespace lumivox
