// The imaging test set as files, and side-by-side pictures of rendered
// previews, for docs/imaging.md:
//     imaging_samples images DIR          DIR/<name>.ppm for each test image
//     imaging_samples quality             the quality figures of the methods
//     imaging_samples error PAGE.png PRINT.png
//         the blurred error (x 1e4, sigma 1.5) of a printed page's picture
//         (e.g. the preview of `inkband render`) against the page, per red,
//         green and blue (as ink: 255 - light) and their sum
//     imaging_samples montage OUT.png X Y SIZE ZOOM IN.png...
//         the SIZE x SIZE square at (X, Y) of each input, ZOOM times
//         enlarged (nearest pixel), side by side with 8 white pixels between
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "images.h"
#include "inkband/configurations.hpp"
#include "inkband/imaging.hpp"
#include "quality.h"
#include "support.h"

using namespace inkband;

// Each command is matched by its name and argument count together, so a known command with the
// wrong number of arguments falls through to the usage text. Exit codes: 0 when a command
// finishes, 1 when an exception stops it, 2 for usage.
int main(int argc, char **argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "images") {
            for (const imaging::detail::TestImage &image : imaging::detail::testImages(512)) {
                // The header ends in exactly one newline: a P6 reader takes every byte after that
                // single whitespace as pixel data.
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
                // F3 has planes of 4 and 3 levels, S1 of 2, so each image is measured with coarse
                // and finer halftoning.
                for (const char *config : {"F3", "S1"}) {
                    const auto errors =
                        imaging::detail::methodErrors(image, imaging::inkSetupFor(*inkband::configurationNamed(config)));
                    // The order of `of` is that of the table's columns: Bayer, blue noise, error
                    // diffusion. The factors are relative to Bayer, so errors of 0.0002 and 0.0001
                    // print as 2.00 and 1.00 (0.50 x), and a factor below 1 beats Bayer.
                    std::printf("| %s | %s | %.2f | %.2f (%.2f x) | %.2f (%.2f x) |\n", image.name.c_str(), config,
                                errors.of[0] * 1e4, errors.of[1] * 1e4, errors.of[1] / errors.of[0], errors.of[2] * 1e4,
                                errors.of[2] / errors.of[0]);
                }
            }
            std::printf("\n| levels | Bayer | blue noise | error diffusion |\n|---:|---:|---:|---:|\n");
            // Taken by position, so the order of the test images matters here. The element is
            // copied because the vector holding it is a temporary that is gone after this
            // statement.
            const imaging::detail::TestImage photo = imaging::detail::testImages(512)[2];
            for (const int levels : {2, 3, 4}) {
                // The bias can go either way, hence the forced sign.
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
        if (args.size() == 3 && args[0] == "error") {
            const frontend::Image page = frontend::readImages(frontend::readInput(args[1]), args[1]).at(0);
            const frontend::Image print = frontend::readImages(frontend::readInput(args[2]), args[2]).at(0);
            // Both planes are sized and blurred with the page's width and height, so a print of
            // another size would be indexed wrongly.
            if (page.width != print.width || page.height != print.height) {
                throw std::runtime_error("the pictures differ in size: " + std::to_string(page.width) + " x " +
                                         std::to_string(page.height) + " and " + std::to_string(print.width) + " x " +
                                         std::to_string(print.height));
            }
            const size_t pixels = static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
            auto inkOf = [&](const frontend::Image &image, int c) {
                std::vector<uint8_t> ink(pixels);
                // A gray picture gives its one channel for red, green and blue alike, so it can be
                // compared with a colour one.
                const int channel = image.channels() == 1 ? 0 : c;
                for (int y = 0; y < image.height; ++y) {
                    for (int x = 0; x < image.width; ++x) {
                        // Scaling to 8 bits multiplies first and truncates: a sample of 32768 at
                        // maxval 65535 gives light 127, so ink 128.
                        ink[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] =
                            static_cast<uint8_t>(255 - image.at(x, y, channel) * 255 / image.maxval);
                    }
                }
                return ink;
            };
            double sum = 0;
            for (int c = 0; c < 3; ++c) {
                // The two ink planes are temporaries that live until this whole expression ends,
                // which keeps their data pointers valid during the call.
                const double error = imaging::detail::blurredError(inkOf(page, c).data(), inkOf(print, c).data(), 256,
                                                                   page.width, page.height, 1.5);
                std::printf("%s %.2f\n", c == 0 ? "red" : c == 1 ? "green" : "blue", error * 1e4);
                // Adds the unrounded errors, so the printed sum can differ from the printed lines:
                // three errors of 1.004e-4 show as 1.00 each but sum to 3.01.
                sum += error;
            }
            std::printf("sum %.2f\n", sum * 1e4);
            return 0;
        }
        // Seven is the command, OUT.png, four numbers and at least one input.
        if (args.size() >= 7 && args[0] == "montage") {
            const int x0 = std::stoi(args[2]), y0 = std::stoi(args[3]), size = std::stoi(args[4]),
                      zoom = std::stoi(args[5]);
            const int count = static_cast<int>(args.size()) - 6, gap = 8;
            // Gaps lie only between squares: two inputs at SIZE 100 and ZOOM 4 make 2 * 400 + 8 =
            // 808 by 400 pixels.
            const int width = count * size * zoom + (count - 1) * gap, height = size * zoom;
            // Starting from white fills the gaps, and whatever the loops below skip, without
            // further code.
            std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 255);
            for (int i = 0; i < count; ++i) {
                const frontend::Image in = frontend::readImages(frontend::readInput(args[6 + static_cast<size_t>(i)]), args[6 + static_cast<size_t>(i)]).at(0);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < size * zoom; ++x) {
                        // Integer division repeats each source pixel: at ZOOM 4, x from 0 to 3
                        // reads column x0 and x = 4 reads x0 + 1.
                        const int sx = x0 + x / zoom, sy = y0 + y / zoom;
                        // Parts of the square past an input's right or bottom edge stay white.
                        if (sx >= in.width || sy >= in.height) continue;
                        for (int c = 0; c < 3; ++c) {
                            const int channel = in.channels() == 1 ? 0 : c;
                            // Square i starts i * (size * zoom + gap) pixels in, so the second of
                            // two 400-pixel squares starts at column 408.
                            out[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                 static_cast<size_t>(i * (size * zoom + gap) + x)) * 3 + static_cast<size_t>(c)] =
                                static_cast<uint8_t>(in.at(sx, sy, channel) * 255 / in.maxval);
                        }
                    }
                }
            }
            // Written only once every input has been read, so an input that throws leaves no
            // partial montage.
            frontend::writeOutput(args[1], frontend::writeRgbPng(width, height, out));
            return 0;
        }
        std::fputs("usage: imaging_samples images DIR | quality | error PAGE.png PRINT.png | montage OUT.png X Y SIZE ZOOM IN.png...\n", stderr);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "imaging_samples: %s\n", error.what());
        return 1;
    }
}
