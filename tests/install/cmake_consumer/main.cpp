// An installed inkband used from C++: the one-page job through inkband::Job,
// the stream written to the file named by the first argument.  Built with
// CONSUMER_CONFIGURATIONS, it takes the job block from the configurations
// vocabulary (S1 by name) instead of writing the words out.
#include <inkband/inkband.hpp>
#ifdef CONSUMER_CONFIGURATIONS
#include <inkband/configurations.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "page_job.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: cxx_consumer STREAM\n";
        return 2;
    }
    if (std::strcmp(INKBAND_VERSION_STRING, CONSUMER_VERSION) != 0) {
        std::cerr << "header version " << INKBAND_VERSION_STRING << ", package version " << CONSUMER_VERSION << "\n";
        return 1;
    }
    std::vector<uint8_t> stream;
    try {
#ifdef CONSUMER_CONFIGURATIONS
        const inkband::Configuration *s1 = inkband::configurationNamed("s1");
        if (s1 == nullptr || s1->inputPlanes.size() != 1 || s1->inputPlanes[0].bits != 1) {
            std::cerr << "the configurations know no one-plane 1-bit S1\n";
            return 1;
        }
        const JobParams params = inkband::paramsFor(*s1, pageWidth);
#else
        const JobParams params = pageJobParams();
#endif
        inkband::Job job(params, [&](const uint8_t *data, std::size_t length) {
            stream.insert(stream.end(), data, data + length);
        });
        job.startPage(params);
        for (int y = 0; y < pageLines; ++y) {
            uint8_t bytes[pageWidth / 8];
            pageJobLine(y, bytes);
            LineInput line{};
            line.lineNumber = y;
            line.planes[0].data = bytes;
            line.planes[0].width = pageWidth;
            job.addLine(line);
        }
        job.endPage();

        // A refused call comes back as an error with the code's name.
        try {
            job.endPage();
            std::cerr << "a second flush was not refused\n";
            return 1;
        } catch (const inkband::Error &error) {
            if (error.code() != rcOutOfOrder || std::string(inkband::resultName(error.code())) != "rcOutOfOrder") {
                std::cerr << "unexpected error: " << error.what() << "\n";
                return 1;
            }
        }
    } catch (const inkband::Error &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char *>(stream.data()),
                                                   static_cast<std::streamsize>(stream.size()));
    std::cout << "inkband " << INKBAND_VERSION_STRING << " from C++: " << stream.size() << " bytes\n";
    return 0;
}
