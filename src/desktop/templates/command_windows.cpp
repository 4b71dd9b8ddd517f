#include "desktop/templates/command_windows.h"

#include "desktop/templates/album_template_glue.h"
#include "desktop/templates/build_options_glue.h"
#include "desktop/templates/vin_template_glue.h"

namespace kev::desktop::templates {

using shell::ShellContext;

bool opens_window(std::string_view id) {
    return id == "tmpl_album" || id == "tmpl_vin" || id == "build_vins" || id == "build_sotrvins";
}

bool open_command_window(ShellContext& ctx, std::string_view id, const ops::ActiveOrder& order) {
    if (id == "tmpl_album") {
        open_album_template_dialog(ctx, order);
    } else if (id == "tmpl_vin") {
        open_vin_template_dialog(ctx, order);
    } else if (id == "build_vins" || id == "build_sotrvins") {
        open_build_options_dialog(ctx, order, id == "build_sotrvins");
    } else {
        return false;
    }
    return true;
}

}  // namespace kev::desktop::templates
