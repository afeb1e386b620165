#include "page/page.hpp"

#include "core/base64.hpp"
#include "page/embedded_files.hpp"

namespace lumivox {
namespace {

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void replaceFirst(std::string& text, std::string_view placeholder, std::string_view with) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), with);
    }
}

}  // namespace

std::string assemblePage(const PageParts& parts) {
    std::string document(parts.skeleton);
    // The order matters: each step searches what the steps before it produced, and the script,
    // inserted last, is never searched at all.
    replaceFirst(document, "/*CSS*/", parts.stylesheet);
    replaceFirst(document, "/*LOGO*/", "data:image/png;base64," + base64Encode(parts.logo));
    replaceFirst(document, "/*APP_ICONS*/", parts.icons);
    replaceFirst(document, "/*JS*/", parts.script);
    return document;
}

std::string page() {
    return assemblePage({
        .skeleton = asText(embeddedWebFile("web/index.html")),
        .stylesheet = asText(embeddedWebFile("web/app.css")),
        .logo = embeddedWebFile("web/logo.png"),
        .icons = asText(embeddedWebFile("web/app-icons.json")),
        .script = asText(embeddedWebFile("web/app.js")),
    });
}

}  // namespace lumivox
