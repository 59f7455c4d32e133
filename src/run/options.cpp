// The command line: -d, -r, -t, -w and -x, letters in either case, values
// glued to the letter, read from left to right.
#include <cstring>
#include <string_view>

#include "display/display.h"
#include "run/run.h"

namespace {

constexpr std::array<char, name_size> initial_text(std::string_view text) {
    std::array<char, name_size> buf{};
    for (std::size_t i = 0; i < text.size(); ++i) buf[i] = text[i];
    return buf;
}

constexpr RunSettings initial_settings{initial_text("SOUKO.DAT"), initial_text("TRACE.DAT"), {}, false};

// " '%s'はオプションではありません。 確認してください。 \n"
constexpr char text_not_option[] =
    " '%s'\x82\xcd\x83I\x83v\x83V\x83\x87\x83\x93\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82"
    "\xf1\x81"
    "B \x8am\x94"
    "F\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B \n";
// " '%s' は無効なオプションです。\n"
constexpr char text_invalid_option[] =
    " '%s' \x82\xcd\x96\xb3\x8c\xf8\x82\xc8\x83I\x83v\x83V\x83\x87\x83\x93\x82\xc5\x82\xb7\x81"
    "B\n";
// "-%cオプションが違います。（%s）\n"
constexpr char text_bad_value[] =
    "-%c\x83I\x83v\x83V\x83\x87\x83\x93\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\x81"
    "B\x81i%s\x81j\n";
// "'%s%s' : ファイルネームはつなげて指定してください。"
constexpr char text_glue_name[] =
    "'%s%s' : \x83t\x83@\x83"
    "C\x83\x8b\x83l\x81[\x83\x80\x82\xcd\x82\xc2\x82\xc8\x82\xb0\x82\xc4\x8e"
    "w\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";
// "'%s%s' : テンポラリファイル作成ディレクトリは、オプションにつなげて指定してください。"
constexpr char text_glue_dir[] =
    "'%s%s' : \x83"
    "e\x83\x93\x83|\x83\x89\x83\x8a\x83t\x83@\x83"
    "C\x83\x8b\x8d\xec\x90\xac\x83"
    "f\x83"
    "B\x83\x8c\x83N\x83g\x83\x8a\x82\xcd\x81"
    "A\x83I\x83v\x83V\x83\x87\x83\x93\x82\xc9\x82"
    "\xc2\x82\xc8\x82\xb0\x82\xc4\x8ew\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";
// "'%s' : ファイルネームが長すぎます。 %dバイトまでにしてください。\n"
constexpr char text_long_name[] =
    "'%s' : \x83t\x83@\x83"
    "C\x83\x8b\x83l\x81[\x83\x80\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82"
    "\xb7\x81"
    "B %d\x83o\x83"
    "C\x83g\x82\xdc\x82\xc5\x82\xc9\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3"
    "\x82\xa2\x81"
    "B\n";
// "'%s' : テンポラリファイル作成ディレクトリが長すぎます。 %dバイトまでにしてください。\n"
constexpr char text_long_dir[] =
    "'%s' : \x83"
    "e\x83\x93\x83|\x83\x89\x83\x8a\x83t\x83@\x83"
    "C\x83\x8b\x8d\xec\x90\xac\x83"
    "f\x83"
    "B\x83\x8c\x83N\x83g\x83\x8a\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7\x81"
    "B %d\x83o\x83"
    "C\x83g\x82\xdc\x82\xc5\x82\xc9\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";

/// Longest file name that fits its buffer with the terminator.
constexpr std::size_t name_max = name_size - 1;
/// Longest directory text that fits with "souko.tmp" and the terminator.
constexpr std::size_t tmp_dir_max = name_size - sizeof node_file_name;

constexpr char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// True when value begins with name, ignoring the case of ASCII letters.
bool begins_with_name(const char* value, const char* name) {
    for (; *name; ++name, ++value)
        if (*value == '\0' || fold(*value) != fold(*name)) return false;
    return true;
}

void set_text(std::array<char, name_size>& buf, const char* value) {
    std::memcpy(buf.data(), value, std::strlen(value) + 1);
}

}  // namespace

RunSettings run_settings = initial_settings;

void run_settings_clear() { run_settings = initial_settings; }

void read_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') fatal(exit_options, text_not_option, arg);
        const char letter = arg[1];
        const char option = fold(letter);
        if (option != 'D' && option != 'R' && option != 'T' && option != 'W' && option != 'X')
            fatal(exit_options, text_invalid_option, arg);

        if (option == 'D') {
            switch (arg[2]) {
            case '\0':
                display_mode = 1;
                break;
            case '1':
                display_mode = 2;
                break;
            case '2':
                display_mode = 3;
                break;
            default:
                fatal(exit_options, text_bad_value, letter, arg);
            }
            for (int k = 0; k < 18; ++k) std::printf(" \n");
            continue;
        }

        if (option == 'X') {
            // -x takes no value: anything after the letter is refused as a
            // -d with a value it does not know.
            if (arg[2] != '\0') fatal(exit_options, text_bad_value, letter, arg);
            run_settings.extended = true;
            continue;
        }

        const char* value = arg + 2;
        if (*value == '\0') {
            // The next argument is only shown, never taken as the value.
            const char* next = i + 1 < argc ? argv[i + 1] : "(null)";
            if (option == 'T') fatal(exit_options, text_glue_dir, arg, next);
            fatal(exit_options, text_glue_name, arg, next);
        }
        const std::size_t length = std::strlen(value);

        if (option == 'T') {
            // A cut directory text would put the node file somewhere else.
            if (length > tmp_dir_max) fatal(exit_options, text_long_dir, arg, static_cast<int>(tmp_dir_max));
            set_text(run_settings.tmp_dir, value);
            continue;
        }
        if (option == 'W' && begins_with_name(value, run_settings.puzzle_name.data()))
            fatal(exit_options, text_same_name, run_settings.puzzle_name.data(), value);
        // A cut name would open another file.
        if (length > name_max) fatal(exit_options, text_long_name, arg, static_cast<int>(name_max));
        set_text(option == 'R' ? run_settings.puzzle_name : run_settings.trace_name, value);
    }
}
