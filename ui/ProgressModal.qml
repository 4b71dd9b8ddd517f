// The frameless window over the main window while an operation runs: title, spinner with the
// progress text, a bar once a count is known, and a fixed note. It takes no input.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts

Window {
    id: root
    // The window title "Kevrolin" is set by the facade: `title` is the heading.
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    // Opens at 500 × 190 but never below its minimum, so a long heading widens the window
    // and keeps its 22 px margin; no window manager is relied on to enforce the minimum.
    width: Math.max(500, minimumWidth)
    height: Math.max(190, minimumHeight)
    minimumWidth: 44 + Math.ceil(Math.max(heading.implicitWidth, note.implicitWidth,
                                          38 + root.longestWordWidth))
    minimumHeight: 22 + heading.implicitHeight + 14 + spinnerRow.implicitHeight
                   + (root.percent >= 0 ? 24 : 0) + 14 + note.implicitHeight + 22

    property string title: ""
    property string progress_text: ""
    property int percent: -1
    property bool spinner_running: true
    property int spinner_phase: 0

    Timer {
        interval: 90
        repeat: true
        // A hidden window animates nothing: the timer would wake the program for ever.
        running: root.spinner_running && root.visible
        onTriggered: root.spinner_phase = (((root.spinner_phase + 1) % 8) + 8) % 8
    }

    FontMetrics {
        id: progressFont
        font.pixelSize: 15
    }

    // The widest unbreakable word of the progress text, measured in its own font.
    readonly property real longestWordWidth: {
        var words = root.progress_text.split(/\s+/)
        var widest = 0
        for (var i = 0; i < words.length; ++i)
            widest = Math.max(widest, progressFont.advanceWidth(words[i]))
        return widest
    }

    Rectangle {
        anchors.fill: parent
        color: "#ffffff"
        border.width: 1
        border.color: "#c9cfdb"
        radius: 12

        ColumnLayout {
            id: column
            x: 22
            y: 22
            width: root.width - 44
            height: root.height - 44
            spacing: 14

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: heading.implicitHeight
                Layout.preferredHeight: heading.implicitHeight
                Text {
                    id: heading
                    objectName: "progressHeading"
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    font.pixelSize: 18
                    font.weight: 700
                    color: "#171c2b"
                }
            }

            RowLayout {
                id: spinnerRow
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(24, progressText.implicitHeight)
                Layout.minimumHeight: Layout.preferredHeight
                Layout.maximumHeight: Layout.preferredHeight
                spacing: 14

                Spinner {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    Layout.alignment: Qt.AlignTop
                    phase: root.spinner_phase
                }
                Text {
                    id: progressText
                    objectName: "progressText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: root.progress_text
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 15
                    color: "#b26a00"
                }
            }

            Loader {
                active: root.percent >= 0
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 10
                Layout.maximumHeight: 10
                // Reads outer ids: excepted from one check (MainWindow.qml says why).
                // qmllint disable unqualified
                sourceComponent: Rectangle {
                    id: track
                    objectName: "progressTrack"
                    color: "#e7ebf2"
                    radius: 5
                    Rectangle {
                        objectName: "progressFill"
                        height: 10
                        radius: 5
                        color: "#e02b2b"
                        width: Math.max(10, (root.width - 44) * root.percent / 100)
                        x: (track.width - width) / 2
                    }
                }
                // qmllint enable unqualified
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: note.implicitHeight
                Layout.preferredHeight: note.implicitHeight
                Text {
                    id: note
                    text: "Идёт операция — другие команды доступны после завершения."
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    font.pixelSize: 12
                    color: "#8a93a6"
                }
            }
        }
    }
}
