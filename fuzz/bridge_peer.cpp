// Stands in for winsys-bridge.exe in wine_bridge_fuzz: answers each request line with the
// text of the file named by its argument, "@ID@" replaced by the request's id, then ends the
// exchange with an error reply of its own, so that every request is answered.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    std::string request;
    while (std::getline(std::cin, request)) {
        const std::size_t key = request.find("\"id\":");
        if (key == std::string::npos) {
            continue;
        }
        std::size_t end = key + 5;
        while (end < request.size() && request[end] >= '0' && request[end] <= '9') {
            ++end;
        }
        const std::string id = request.substr(key + 5, end - key - 5);
        std::ifstream file(argv[1], std::ios::binary);
        std::stringstream script;
        script << file.rdbuf();
        std::string text = script.str();
        for (std::size_t at = 0; (at = text.find("@ID@", at)) != std::string::npos;) {
            text.replace(at, 4, id);
            at += id.size();
        }
        std::cout << text << "\n{\"id\":" << id << ",\"ok\":false,\"error\":\"peer: end\"}\n"
                  << std::flush;
    }
    return 0;
}
