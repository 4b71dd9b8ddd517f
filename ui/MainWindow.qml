// The program's main window: layout and looks only. Every rule lives in the
// C++ side, which writes the properties below and handles the signals.
//
// objectNames for tests (parts inside a Loader exist only while shown):
//   maintenanceBanner, menuStrip, fileMenu, fileMenuPopup, menuNewOrder,
//   menuChooseFolder, menuLogout, menuUpdates, menuQuit, aboutMenu,
//   accountLabel, loginView, loginKeyScope, loginCard, loginNameRow,
//   loginNameField, passwordRow, passwordField, loginErrorLine, loginButton,
//   loginBusyLine, workArea (holds log_new_lines / log_at_end), commandPanel,
//   commandList, commandListIndicator, activeOrderCard,
//   orderTitleLine, orderDetailsLine, orderTariffLine, logPanel, logView
//   (the Flickable), logText (the TextEdit), logIndicator, newLinesBadge,
//   dialogOverlay.
// Command rows are list delegates outside the QObject tree: reach row i with
// commandList.itemAtIndex(i) (its objectName is "commandRow_<i>").
//
// The log's "new lines" counter is bumped from a 0 ms timer, so several
// log_text writes within one event-loop turn count once; tests must let the
// event loop run before reading workArea.log_new_lines.
//
// Loader components (and a few list delegates) here and in the other windows read ids outside
// themselves (root.*). Qt 6.4's qmllint calls that unqualified access and asks for the file-wide
// pragma ComponentBehavior: Bound, with which Qt 6.4's Loader refuses to create the component
// ("Cannot instantiate bound component outside its creation context"); so each such component,
// or line, is excepted from that one check ("qmllint disable unqualified").
import QtQuick
import QtQuick.Layouts
import "main"

Window {
    id: root

    property bool dialog_open: false
    property bool login_busy: false
    property bool busy: false
    property var commands
    property string log_text: ""
    property bool logged_in: false
    property string login_error: ""
    property string login_name: ""
    property string password: ""
    property string order_title: ""
    property string order_details: ""
    property string order_tariff: ""
    property bool server_down: false
    property string account_name: ""
    property int selected_command: -1

    signal show_about()
    signal check_updates()
    signal run_command(int index)
    signal login(string login, string password)
    signal logout()
    signal paste_clipboard(int field)
    signal choose_order_folder()
    signal new_order()
    signal move_window(real x, real y)
    signal quit()
    signal toggle_maximize()
    signal minimize()
    // A press on the window while a dialog blocks it: the shell brings the dialog forward.
    signal blocked_click()

    title: order_title === "" ? "Kevrolin client" : "Kevrolin client — " + order_title
    color: "#eef1f6"
    width: 1360
    height: 780
    // Within the fit to a 1024 × 600 screen (0.9 of its work area: 921 × 540).
    minimumWidth: 800
    minimumHeight: 500

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            active: root.server_down
            visible: active
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            Layout.minimumHeight: 34
            Layout.maximumHeight: 34
            Layout.minimumWidth: item ? (item as MaintenanceBanner).textWidth : 0
            sourceComponent: MaintenanceBanner {
                objectName: "maintenanceBanner"
            }
        }

        MenuStrip {
            objectName: "menuStrip"
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.minimumHeight: 30
            Layout.maximumHeight: 30
            loggedIn: root.logged_in
            accountName: root.account_name
            onNewOrder: root.new_order()
            onChooseOrderFolder: root.choose_order_folder()
            onLogout: root.logout()
            onCheckUpdates: root.check_updates()
            onQuit: root.quit()
            onShowAbout: root.show_about()
        }

        Loader {
            active: !root.logged_in
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            // qmllint disable unqualified
            sourceComponent: LoginView {
                objectName: "loginView"
                loginName: root.login_name
                password: root.password
                loginError: root.login_error
                loginBusy: root.login_busy
                onLoginNameEdited: (text) => { root.login_name = text }
                onPasswordEdited: (text) => { root.password = text }
                onLoginRequested: (name, pass) => root.login(name, pass)
                onPasteRequested: (field) => root.paste_clipboard(field)
            }
            // qmllint enable unqualified
        }

        Loader {
            active: root.logged_in
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: item ? (item as MainWorkArea).minimumHeight : 0
            Layout.preferredHeight: item ? (item as MainWorkArea).minimumHeight : 0
            // qmllint disable unqualified
            sourceComponent: MainWorkArea {
                objectName: "workArea"
                commands: root.commands
                orderTitle: root.order_title
                orderDetails: root.order_details
                orderTariff: root.order_tariff
                busy: root.busy
                selectedCommand: root.selected_command
                logText: root.log_text
                onCommandActivated: (index) => {
                    root.selected_command = index
                    root.run_command(index)
                }
            }
            // qmllint enable unqualified
        }
    }

    // Takes every press, release and move while one of the shell's dialogs is
    // open; wheel events pass through because no wheel handler is attached.
    Loader {
        active: root.dialog_open
        visible: active
        anchors.fill: parent
        z: 1000
        sourceComponent: MouseArea {
            objectName: "dialogOverlay"
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onPressed: root.blocked_click() // qmllint disable unqualified
        }
    }
}
