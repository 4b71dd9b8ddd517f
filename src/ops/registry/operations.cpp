#include "ops/registry/operations.h"

#include <array>

#include "ops/files/children_copy.h"
#include "ops/files/selection_layout.h"
#include "ops/files/teacher_copy.h"
#include "ops/files/teacher_portraits.h"
#include "ops/files/upload.h"
#include "ops/photos/prepare_photos.h"
#include "ops/retouch/ai_download.h"
#include "ops/retouch/resume.h"
#include "ops/retouch/run.h"

namespace kev::ops {

namespace {

void copysotr(OpContext& ctx) {
    if (!ctx.catalog_dir) {
        ctx.sender.done_err(NO_CATALOG_FOLDER_TEXT);
        return;
    }
    prepare_teacher_portraits(ctx.client, ctx.order, *ctx.catalog_dir, ctx.sender);
}

// The desktop's source choice: "jpg" or "raw".
void prepare(OpContext& ctx) {
    photos::prepare_photos(ctx.order.folder, ctx.sender,
                           ctx.arg == "jpg" ? photos::PhotoSource::Jpg : photos::PhotoSource::Raw);
}

void aidownload(OpContext& ctx) {
    retouch::download_ai_results(ctx.client, ctx.order, ctx.sender);
}

// The command line's retouch: the order becomes the active one for the run, the jobs of an
// earlier session are finished and unsent originals come back before new frames go out.
// The desktop starts its retouch from the retouch window instead.
void retouch_run(OpContext& ctx) {
    CURRENT_ALBUM_ID.store(ctx.order.album_id);
    retouch::resume_pending_retouch(ctx.client, ctx.base_dir, ctx.order, ctx.sender);
    for (const auto& name : retouch::restore_unsent_originals(ctx.order, ctx.base_dir))
        ctx.sender.log(retouch::restored_original_line(name));
    retouch::run_retouch_op(ctx.client, ctx.order, nullptr, ctx.base_dir, ctx.sender);
}

// The command line lists its words in this order.
constexpr std::array ROWS = {
    OpRow{"copyteachers", plain_op<copy_teacher_photos>},
    OpRow{"copysort", plain_op<copysort_layout>},
    OpRow{"copysotr", copysotr},
    OpRow{"buildvins"},
    OpRow{"buildalbums"},
    OpRow{"buildsotrvin"},
    OpRow{"uploadlayouts"},
    OpRow{"prepareprint"},
    OpRow{"exportjpg"},
    OpRow{"tmplvin"},
    OpRow{"aidownload", aidownload},
    OpRow{"retouch", retouch_run},
    // Desktop only.
    OpRow{"prepare", prepare, false},
    OpRow{"upload", plain_op<upload_photos>, false},
    OpRow{"copychildren", plain_op<copy_children_photos>, false},
    OpRow{"tmplalbum", nullptr, false},
    OpRow{"uploadtemplate", nullptr, false},
};

constexpr OpRegistry REGISTRY{ROWS};

}  // namespace

const OpRegistry& operations() {
    return REGISTRY;
}

}  // namespace kev::ops
