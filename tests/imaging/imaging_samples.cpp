// The imaging test set as files, and side-by-side pictures of rendered
// previews, for docs/imaging.md:
//     imaging_samples images DIR          DIR/<name>.ppm for each test image
//     imaging_samples quality             the quality figures of the methods
//     imaging_samples montage OUT.png X Y SIZE ZOOM IN.png...
//         the SIZE x SIZE square at (X, Y) of each input, ZOOM times
//         enlarged (nearest pixel), side by side with 8 white pixels between
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "images.h"
#include "inkband/configurations.hpp"
#include "inkband/imaging.hpp"
#include "quality.h"
#include "support.h"

using namespace inkband;

int main(int argc, char **argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "images") {
            for (const imaging::detail::TestImage &image : imaging::detail::testImages(512)) {
                std::string ppm = "P6 " + std::to_string(image.width) + " " + std::to_string(image.height) + " 255\n";
                ppm.append(image.rgb.begin(), image.rgb.end());
                frontend::writeOutput(args[1] + "/" + image.name + ".ppm", ppm);
            }
            return 0;
        }
        if (args.size() == 1 && args[0] == "quality") {
            using imaging::detail::Method;
            std::printf("| image | configuration | Bayer | blue noise | error diffusion |\n|---|---|---:|---:|---:|\n");
            for (const imaging::detail::TestImage &image : imaging::detail::testImages(256)) {
                for (const char *config : {"F3", "S1"}) {
                    const auto errors =
                        imaging::detail::methodErrors(image, imaging::inkSetupFor(*inkband::configurationNamed(config)));
                    std::printf("| %s | %s | %.2f | %.2f (%.2f x) | %.2f (%.2f x) |\n", image.name.c_str(), config,
                                errors.of[0] * 1e4, errors.of[1] * 1e4, errors.of[1] / errors.of[0], errors.of[2] * 1e4,
                                errors.of[2] / errors.of[0]);
                }
            }
            std::printf("\n| levels | Bayer | blue noise | error diffusion |\n|---:|---:|---:|---:|\n");
            const imaging::detail::TestImage photo = imaging::detail::testImages(512)[2];
            for (const int levels : {2, 3, 4}) {
                std::printf("| %d | %+.4f | %+.4f | %+.4f |\n", levels, imaging::detail::toneBias(Method::bayer, photo, levels),
                            imaging::detail::toneBias(Method::blueNoise, photo, levels),
                            imaging::detail::toneBias(Method::errorDiffusion, photo, levels));
            }
            std::printf("\n| levels | Bayer | blue noise | error diffusion |\n|---:|---:|---:|---:|\n");
            for (const int levels : {2, 3, 4, 8}) {
                std::printf("| %d | %.4f | %.4f | %.4f |\n", levels, imaging::detail::worstToneError(Method::bayer, levels),
                            imaging::detail::worstToneError(Method::blueNoise, levels),
                            imaging::detail::worstToneError(Method::errorDiffusion, levels));
            }
            return 0;
        }
        if (args.size() >= 7 && args[0] == "montage") {
            const int x0 = std::stoi(args[2]), y0 = std::stoi(args[3]), size = std::stoi(args[4]),
                      zoom = std::stoi(args[5]);
            const int count = static_cast<int>(args.size()) - 6, gap = 8;
            const int width = count * size * zoom + (count - 1) * gap, height = size * zoom;
            std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 255);
            for (int i = 0; i < count; ++i) {
                const frontend::Image in = frontend::readImages(frontend::readInput(args[6 + static_cast<size_t>(i)]), args[6 + static_cast<size_t>(i)]).at(0);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < size * zoom; ++x) {
                        const int sx = x0 + x / zoom, sy = y0 + y / zoom;
                        if (sx >= in.width || sy >= in.height) continue;
                        for (int c = 0; c < 3; ++c) {
                            const int channel = in.channels() == 1 ? 0 : c;
                            out[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                 static_cast<size_t>(i * (size * zoom + gap) + x)) * 3 + static_cast<size_t>(c)] =
                                static_cast<uint8_t>(in.at(sx, sy, channel) * 255 / in.maxval);
                        }
                    }
                }
            }
            frontend::writeOutput(args[1], frontend::writeRgbPng(width, height, out));
            return 0;
        }
        std::fputs("usage: imaging_samples images DIR | montage OUT.png X Y SIZE ZOOM IN.png...\n", stderr);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "imaging_samples: %s\n", error.what());
        return 1;
    }
}
