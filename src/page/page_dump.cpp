// Writes the assembled page to a file, so the browser tests and the benchmark load exactly
// the document that the launcher shows.
//
//   lumivox_page_dump OUTPUT.html

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "page/page.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lumivox_page_dump OUTPUT.html\n";
        return 2;
    }
    const std::string document = lumivox::page();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    out.close();
    if (!out) {
        std::cerr << "lumivox_page_dump: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
