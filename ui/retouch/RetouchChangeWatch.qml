// Watches one option: a change queues one check for the next turn of the event loop, and the
// check fires `changed` only when the value differs from the last one it saw. Several changes
// before the check collapse into one, and a change undone in time fires nothing.
import QtQml

QtObject {
    id: watch
    property var watched
    property var seen
    property bool flag: false  // compare truth values instead of numbers
    signal changed()

    // A fixed function object, so the queue keeps at most one pending check per watch.
    readonly property var check: function () {
        const now = watch.flag ? !!watch.watched : watch.watched
        if (now === watch.seen)
            return
        watch.seen = now
        watch.changed()
    }

    // Qt 6.4's type data declare Qt.callLater a QJSValue property, not the method it is, so
    // the linter doubts the call: its type check is off for this line only.
    onWatchedChanged: Qt.callLater(check) // qmllint disable type
    Component.onCompleted: seen = flag ? !!watched : watched
}
