// The shell's association commands. Only platform/linux/ (and the fuzz targets) include this.
#pragma once

#include <string>
#include <string_view>

namespace plat::shell {

// A class's command with the file and the parameters put in: "%1", "%L" and "%l" become the
// file, "%*" the parameters. A command without a place for the file gets it appended in quotes,
// one without a place for the parameters gets them appended (when there are any).
std::u16string FillClassCommand(std::u16string_view command, std::u16string_view file,
                                std::u16string_view parameters);

}  // namespace plat::shell
