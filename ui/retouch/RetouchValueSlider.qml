// A strength slider: 0 to `to` in steps of 1, moved by the user only while enabled. It reports
// moves through `moved`; its value follows the owner's property and never writes back itself.
import QtQuick
import QtQuick.Controls.Basic

Slider {
    from: 0
    stepSize: 1
    snapMode: Slider.SnapAlways
    live: true
    Accessible.name: ""
    // The standard slider draws its disabled state almost like the enabled one: a switched-off
    // row fades its filled track and handle border, so the user sees the strength is unused.
    palette.disabled.dark: "#c3c9d4"
    palette.disabled.midlight: "#eceef2"
    palette.disabled.mid: "#d5dae4"
}
