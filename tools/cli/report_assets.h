// The report page's template, embedded at build time from tools/cli/report/
// (report.html with its style sheet and script put in by `inkband report`).
#pragma once

namespace inkband::cli {

extern const char reportTemplateHtml[];
extern const char reportTemplateCss[];
extern const char reportTemplateJs[];

} // namespace inkband::cli
