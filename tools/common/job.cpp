/*
 * Checks a page's width and looks up configurations by name before a job sees either, throwing
 * Failure for what it cannot use.
 */
#include "job.h"

namespace inkband::frontend {

int checkWidth(int page, int width) {
    if (width > 32767) {
        throw Failure("page " + std::to_string(page) + " is " + std::to_string(width) +
                      " pixels wide; a raster line holds at most 32767");
    }
    return width;
}

JobParams pageParams(const Configuration &config, int page, int width) {
    return paramsFor(config, checkWidth(page, width));
}

void startPage(inkband::Job &job, const Configuration &config, int width) {
    // The number is one past job.pages(), so with that at 0 an overwide page is reported as page
    // 1.
    job.startPage(pageParams(config, job.pages() + 1, width));
}

const Configuration &namedConfiguration(const std::string &name) {
    const Configuration *config = configurationNamed(name);
    if (config == nullptr) {
        throw Failure("no configuration is named '" + name + "'");
    }
    return *config;
}

} // namespace inkband::frontend
