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
}
