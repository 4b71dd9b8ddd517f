/*
 * Maps an `op` word to a handler and runs it on the request. Build flags choose between handlers
 * that call the real operations and handlers of the same names that answer with the unavailable
 * text, so the word table itself needs no conditions. run_cli_op searches that table and
 * cli_op_words lists it, so a word added there becomes both runnable and listed.
 */
#include "ops/engine/run_cli_op.h"

#include <utility>

#include <fmt/format.h>

#if defined(KEV_HAVE_OPS_FILES) &&                                 \
    __has_include("ops/files/teacher_copy.h") &&                   \
                  __has_include("ops/files/selection_layout.h") && \
                                __has_include("ops/files/teacher_portraits.h")
// Set only when the build defines KEV_HAVE_OPS_FILES and all three headers are found. Left
// undefined, it reads as 0 in the #if below, which then picks the unavailable handlers.
#define KEV_DISPATCH_FILES 1
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#endif

#if defined(KEV_HAVE_OPS_LAYOUTS) && __has_include("ops/layouts/jpg_export.h")
#define KEV_DISPATCH_FINISHING 1
#include "ops/layouts/jpg_export.h"
#include "ops/layouts/layout_upload.h"
#include "ops/layouts/print_kit.h"
#endif

namespace kev::ops {

namespace {

constexpr const char* kNoCatalogFolder =
    "Каталог учителей не указан (в окне — команда «Где каталог учителей»).";

using Handler = void (*)(CliOpRequest&);

// Words whose operations belong to subsystems that are not part of this build end here;
// each is replaced by its real call when that subsystem lands.
void unavailable(CliOpRequest& r) {
    r.sender.done_err(op_unavailable_text(r.word));
}

#if KEV_DISPATCH_FILES
void copyteachers(CliOpRequest& r) {
    copy_teacher_photos(*r.client, r.order, r.sender);
}
void copysort(CliOpRequest& r) {
    copysort_layout(*r.client, r.order, r.sender);
}
void copysotr(CliOpRequest& r) {
    // cat_sotr_path is optional, so it must be checked before the call below dereferences it.
    if (!r.cat_sotr_path) {
        r.sender.done_err(kNoCatalogFolder);
        return;
    }
    prepare_teacher_portraits(*r.client, r.order, *r.cat_sotr_path, r.sender);
}
#else
void copyteachers(CliOpRequest& r) {
    unavailable(r);
}
void copysort(CliOpRequest& r) {
    unavailable(r);
}
void copysotr(CliOpRequest& r) {
    // The folder check comes first here as well, so a missing setting gives the same error
    // whichever branch is built.
    if (!r.cat_sotr_path) {
        r.sender.done_err(kNoCatalogFolder);
        return;
    }
    unavailable(r);
}
#endif

// Vignettes, album and teachers' spread builds, layout upload, print kit, JPG export and the
// vignette template job (layout jobs); the AI result download and the retouch run (AI
// retouch).
void buildvins(CliOpRequest& r) {
    unavailable(r);
}
void buildalbums(CliOpRequest& r) {
    unavailable(r);
}
void buildsotrvin(CliOpRequest& r) {
    unavailable(r);
}
#if KEV_DISPATCH_FINISHING
void uploadlayouts(CliOpRequest& r) {
    layouts::upload_finished_layouts(*r.client, r.order, r.sender);
}
void prepareprint(CliOpRequest& r) {
    layouts::make_print_kit(r.order.folder, r.sender);
}
void exportjpg(CliOpRequest& r) {
    layouts::export_layouts_to_jpg(*r.client, r.order.folder, r.base_dir, r.sender);
}
#else
void uploadlayouts(CliOpRequest& r) {
    unavailable(r);
}
void prepareprint(CliOpRequest& r) {
    unavailable(r);
}
void exportjpg(CliOpRequest& r) {
    unavailable(r);
}
#endif
void tmplvin(CliOpRequest& r) {
    unavailable(r);
}
void aidownload(CliOpRequest& r) {
    unavailable(r);
}
void retouch(CliOpRequest& r) {
    unavailable(r);
}

struct WordEntry {
    const char* word;
    Handler run;
};

// A handler that sits inside an #if must be defined in both of its branches, or this table does
// not compile. The order here is the order cli_op_words returns.
constexpr WordEntry kWords[] = {
    {"copyteachers", copyteachers},   {"copysort", copysort},
    {"copysotr", copysotr},           {"buildvins", buildvins},
    {"buildalbums", buildalbums},     {"buildsotrvin", buildsotrvin},
    {"uploadlayouts", uploadlayouts}, {"prepareprint", prepareprint},
    {"exportjpg", exportjpg},         {"tmplvin", tmplvin},
    {"aidownload", aidownload},       {"retouch", retouch},
};

}  // namespace

std::string op_unavailable_text(const std::string& word) {
    return fmt::format("Команда «{}» в этой версии ещё не доступна.", word);
}

nlohmann::json cli_vin_template_job(const std::string& arg) {
    // Each inner list is a pair that starts with a string, so nlohmann::json builds an object from
    // the outer list, not an array. The comparison is exact: "Teacher" or an empty argument gives
    // "standard".
    return nlohmann::json{
        {"job", "make_vin_template"},
        {"template_type", arg == "teacher" ? "teacher" : "standard"},
        {"format", true},
        {"view", "razvorot"},
        {"rows", 4},
        {"cols", 8},
        {"aspect_ratio", 0.75},
        {"caption_height_mm", 12},
        {"side_margin_mm", 8},
        {"tb_margin_mm", 8},
        {"stroke_color", nlohmann::json::array({0, 0, 0})},
        {"stroke_width_mm", 0.0},
    };
}

const std::vector<std::string>& cli_op_words() {
    // Built once, on the first call, and kept for the rest of the program, so callers may hold on
    // to the reference.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (const auto& e : kWords)
            out.emplace_back(e.word);
        return out;
    }();
    return words;
}

void run_cli_op(CliOpRequest request) {
    Handler run = nullptr;
    for (const auto& e : kWords) {
        if (request.word == e.word) {
            run = e.run;
            break;
        }
    }
    // A null handler means no entry matched. An unknown word gets its own text, apart from that of
    // a known word whose operation is unavailable.
    if (!run) {
        request.sender.done_err(fmt::format("Неизвестная op-команда «{}».", request.word));
        return;
    }
    run(request);
    // The request goes out of scope here: the client first, the sender last.
}

}  // namespace kev::ops
