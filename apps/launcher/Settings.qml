import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Controls.Universal 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import org.tern5.findra.models 2.0
import Tern5.Launcher 1.0

// The launcher's settings: each installed runner with its switch, the queries it understands and
// the settings it declares, and the list's own settings. Every change is written to "findrarc" at
// once, with the change notice: a running launcher follows without a restart.
Window {
    id: settings

    // Made first: it gives the engine the "launchericon" pictures the icons below use.
    readonly property QtObject views: Views
    // The runners as the model lists them (see RunnerModel::runnerList()).
    property var runnerEntries: []
    // Something a script may wait for changed.
    signal changed()

    readonly property bool darkPalette: systemPalette.window.hslLightness < 0.5
    readonly property color textColor: systemPalette.windowText

    width: 560
    height: 620
    title: qsTr("Launcher Settings")
    color: systemPalette.window
    Material.theme: darkPalette ? Material.Dark : Material.Light
    Universal.theme: darkPalette ? Universal.Dark : Universal.Light

    SystemPalette {
        id: systemPalette
        colorGroup: SystemPalette.Active
    }

    RunnerModel {
        id: runnerModel
    }

    function reload() {
        runnerEntries = runnerModel.runnerList();
        changed();
    }

    // For --script.
    function scriptCondition(name) {
        return name === "results" || name.startsWith("rows");
    }

    function scriptState() {
        const names = [];
        const enabled = [];
        for (let i = 0; i < runnerEntries.length; ++i) {
            names.push(runnerEntries[i].id);
            enabled.push(runnerEntries[i].enabled);
        }
        return { "runners": names, "enabled": enabled, "rowsPerRunner": rowsPerRunner.value };
    }

    // Turns the runner @p id on or off, as its switch does.
    function setEnabled(id, on) {
        runnerModel.setRunnerEnabled(id, on);
        reload();
    }

    Component.onCompleted: reload()

    ScrollView {
        id: scroll

        anchors.fill: parent
        anchors.margins: 12
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 10

            Label {
                text: qsTr("Results")
                font.bold: true
                color: settings.textColor
            }

            RowLayout {
                Layout.fillWidth: true

                Label {
                    Layout.fillWidth: true
                    text: qsTr("Rows per runner (0: all)")
                    color: settings.textColor
                }

                SpinBox {
                    id: rowsPerRunner

                    objectName: "rowsPerRunner"
                    from: 0
                    to: 50
                    value: runnerModel.rowsPerRunner
                    onValueModified: runnerModel.setGeneralSetting("RowsPerRunner", value)
                }
            }

            RowLayout {
                Layout.fillWidth: true

                Label {
                    Layout.fillWidth: true
                    text: qsTr("Remember searches")
                    color: settings.textColor
                }

                Switch {
                    objectName: "historyEnabled"
                    checked: runnerModel.generalSetting("HistoryEnabled", true)
                    onToggled: runnerModel.setGeneralSetting("HistoryEnabled", checked)
                }
            }

            Label {
                Layout.topMargin: 8
                text: qsTr("Runners")
                font.bold: true
                color: settings.textColor
            }

            Repeater {
                model: settings.runnerEntries

                Frame {
                    id: entry

                    required property var modelData

                    Layout.fillWidth: true

                    ColumnLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 4

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10

                            Image {
                                Layout.preferredWidth: 32
                                Layout.preferredHeight: 32
                                source: entry.modelData.iconName ? "image://launchericon/" + entry.modelData.iconName
                                                                  : ""
                                sourceSize.width: 32
                                sourceSize.height: 32
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0

                                Label {
                                    Layout.fillWidth: true
                                    text: entry.modelData.name || entry.modelData.id
                                    font.bold: true
                                    color: settings.textColor
                                    elide: Text.ElideRight
                                }

                                Label {
                                    Layout.fillWidth: true
                                    visible: text !== ""
                                    text: entry.modelData.description || ""
                                    color: settings.textColor
                                    opacity: 0.8
                                    wrapMode: Text.Wrap
                                }
                            }

                            Switch {
                                objectName: "enabled-" + entry.modelData.id
                                checked: entry.modelData.enabled
                                onToggled: settings.setEnabled(entry.modelData.id, checked)
                            }
                        }

                        // The queries it understands.
                        Repeater {
                            model: entry.modelData.syntaxes

                            Label {
                                required property var modelData

                                Layout.fillWidth: true
                                Layout.leftMargin: 42
                                text: "<b>" + modelData.exampleQueries.join(", ").replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                      + "</b> " + (modelData.description || "").replace(/&/g, "&amp;").replace(/</g, "&lt;")
                                textFormat: Text.StyledText
                                color: settings.textColor
                                wrapMode: Text.Wrap
                            }
                        }

                        // The settings it declares: a switch for a yes or no, a field for the rest.
                        Repeater {
                            model: entry.modelData.settings

                            RowLayout {
                                id: setting

                                required property var modelData
                                readonly property bool isBool: modelData.value === "true" || modelData.value === "false"

                                Layout.fillWidth: true
                                Layout.leftMargin: 42

                                Label {
                                    Layout.fillWidth: true
                                    text: setting.modelData.key
                                    color: settings.textColor
                                }

                                Switch {
                                    visible: setting.isBool
                                    checked: setting.modelData.value === "true"
                                    onToggled: runnerModel.setRunnerSetting(entry.modelData.id, setting.modelData.key, checked)
                                }

                                TextField {
                                    visible: !setting.isBool
                                    Layout.preferredWidth: 200
                                    text: setting.modelData.value
                                    selectByMouse: true
                                    onEditingFinished: runnerModel.setRunnerSetting(entry.modelData.id, setting.modelData.key, text)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
