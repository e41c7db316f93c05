// The help's option entries show each value by the name its description uses (OUTPUT, RATE,
// 0|90|180|270), never the parser's own type names, ranges or constraints: what a value may be is said in
// words, and a refused value is answered with the reason.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) return {};
        // The parser appends its checks' descriptions to the value's name after a colon.
        std::string name = opt->get_type_name();
        name = name.substr(0, name.find(':'));
        std::string out = name.empty() ? "" : " " + name;
        if (!opt->get_default_str().empty()) out += "=" + opt->get_default_str();
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
        return out;
    }
};

// Parses the arguments of the subcommand `name` (dump, recover) with the help in this form: -1 when the
// command goes on, else its exit status (0 after the help, 2 for a usage error, said on `err`).
inline int ParseSubcommand(CLI::App& app, const char* name, int argc, const char* const* argv, std::FILE* out,
                           std::FILE* err) {
    app.formatter(std::make_shared<HelpFormatter>());
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(err, "qvm4mux %s: %s (see qvm4mux %s --help)\n", name, e.what(), name);
        return 2;
    }
    return -1;
}
