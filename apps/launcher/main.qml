import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import org.lumora.runnermodel 2.0
import Tern5.Launcher 1.0

ApplicationWindow {
    id: window

    // The text the field starts with.
    property string initialQuery

    // The trimmed field text whose best match runs as soon as rows for it arrive: Enter was pressed
    // before they were there. Empty when nothing waits.
    property string pendingRun
    // Rows were delivered since the model's current query started. Until then the list may still
    // show the rows of the query before (the manager holds them back briefly to avoid flicker).
    property bool rowsAreCurrent: false
    // The model's current query is done.
    property bool queryDone: false
    // The user moved the highlight during this query: new rows no longer move it to the best one.
    property bool highlightChosen: false

    readonly property string searchText: field.text.trim()
    // The rows on screen belong to the text in the field.
    readonly property bool showsCurrentRows: searchText !== "" && results.query === searchText && rowsAreCurrent

    // The results of the text in the field are complete: rows, or none.
    signal resultsShown()

    width: 640
    height: 420
    visible: true
    title: qsTr("Search")

    // Enter: the highlighted row when the rows belong to the text; otherwise row 0 of this text's
    // results once they are there, and never a row of an older query.
    function activate() {
        if (searchText === "") {
            return;
        }
        if (showsCurrentRows && results.count > 0) {
            pendingRun = "";
            results.run(list.currentIndex >= 0 ? list.currentIndex : bestRow());
            return;
        }
        pendingRun = searchText;
        runPendingIfReady();
    }

    // The rows stay in the order they arrived; the best one ranks by type, then relevance.
    function bestRow() {
        let best = -1;
        let bestType = -1;
        let bestRelevance = -1;
        for (let i = 0; i < results.count; ++i) {
            const index = results.index(i, 0);
            const type = results.data(index, RunnerModel.Type);
            const relevance = results.data(index, RunnerModel.Relevance);
            if (type > bestType || (type === bestType && relevance > bestRelevance)) {
                best = i;
                bestType = type;
                bestRelevance = relevance;
            }
        }
        return best;
    }

    function runPendingIfReady() {
        if (pendingRun === "" || results.query !== pendingRun || !rowsAreCurrent) {
            return;
        }
        if (results.count > 0) {
            pendingRun = "";
            results.run(bestRow());
        } else if (queryDone) {
            // Nothing came for it.
            pendingRun = "";
        }
    }

    RunnerModel {
        id: results
        // Ready rows show at once instead of waiting for the slowest runner's first 250 ms.
        reportFirstMatchesAtOnce: true
    }

    Connections {
        target: results

        function onQueryChanged() {
            window.rowsAreCurrent = false;
            window.queryDone = false;
            window.highlightChosen = false;
        }

        function onCountChanged() {
            // The highlight follows the best row until the user moves it; a choice that is no longer
            // a row falls back to the best one.
            if (!window.rowsAreCurrent || !window.highlightChosen || list.currentIndex < 0
                    || list.currentIndex >= results.count) {
                list.currentIndex = bestRow();
            }
            window.rowsAreCurrent = true;
            window.runPendingIfReady();
        }

        function onRunningChanged() {
            if (results.running) {
                return;
            }
            // A query cut off by the next one also ends, before the next one is the model's query.
            window.queryDone = true;
            window.runPendingIfReady();
            if (results.query !== "" && results.query === window.searchText) {
                window.resultsShown();
            }
        }
    }

    Component.onCompleted: {
        field.text = initialQuery;
        field.forceActiveFocus();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: field

                Layout.fillWidth: true
                focus: true
                placeholderText: qsTr("Search…")
                selectByMouse: true

                onTextChanged: {
                    if (window.pendingRun !== "" && window.searchText !== window.pendingRun) {
                        // Typing on after Enter: the Enter was for a text that is gone.
                        window.pendingRun = "";
                    }
                    results.query = text;
                }

                Keys.onUpPressed: {
                    window.highlightChosen = true;
                    list.decrementCurrentIndex();
                }
                Keys.onDownPressed: {
                    window.highlightChosen = true;
                    list.incrementCurrentIndex();
                }
                Keys.onReturnPressed: window.activate()
                Keys.onEnterPressed: window.activate()
                Keys.onEscapePressed: {
                    if (text === "") {
                        Qt.quit();
                    } else {
                        clear();
                    }
                }
            }

            // A fixed slot, so that the field keeps its width when the indicator comes and goes.
            Item {
                Layout.preferredWidth: field.height
                Layout.preferredHeight: field.height

                BusyIndicator {
                    anchors.fill: parent
                    running: results.running
                    // Gone at once rather than faded out: a finished query shows nothing moving.
                    visible: running
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list

                anchors.fill: parent
                clip: true
                spacing: 2
                model: results
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                onCurrentIndexChanged: {
                    if (currentIndex >= 0) {
                        positionViewAtIndex(currentIndex, ListView.Contain);
                    }
                }

                delegate: Rectangle {
                    id: row

                    readonly property bool current: ListView.isCurrentItem
                    readonly property color textColor: window.palette.text
                    readonly property var matchActions: model.actions
                    readonly property int matchIndex: index

                    // A hue of its own for each runner, for the placeholder of matches without an icon.
                    function runnerHue(id) {
                        let hash = 0;
                        for (let i = 0; i < id.length; ++i) {
                            hash = (hash * 31 + id.charCodeAt(i)) % 360;
                        }
                        return hash / 360;
                    }

                    width: ListView.view.width
                    height: 52
                    // A tint rather than the full highlight, so that the row's texts keep their colours.
                    color: current ? Qt.rgba(window.palette.highlight.r, window.palette.highlight.g,
                                             window.palette.highlight.b, 0.2) : "transparent"
                    opacity: model.enabled ? 1 : 0.6

                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            list.currentIndex = row.matchIndex;
                            results.run(row.matchIndex);
                        }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 10

                        Item {
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            Layout.alignment: Qt.AlignVCenter

                            IconItem {
                                id: icon

                                anchors.fill: parent
                                source: model.decoration
                            }

                            Rectangle {
                                anchors.fill: parent
                                visible: !icon.valid
                                radius: 6
                                color: Qt.hsla(row.runnerHue(model.runnerid || ""), 0.45, 0.5, 1)

                                Label {
                                    anchors.centerIn: parent
                                    text: (model.label || model.runnerName || "?").charAt(0).toUpperCase()
                                    color: "white"
                                    font.bold: true
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 0

                            Label {
                                Layout.fillWidth: true
                                text: model.label
                                color: row.textColor
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }

                            Label {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: model.description || ""
                                color: row.textColor
                                opacity: 0.7
                                font.pointSize: Math.max(1, window.font.pointSize - 1)
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }

                        Label {
                            Layout.alignment: Qt.AlignVCenter
                            text: model.runnerName || ""
                            color: row.textColor
                            opacity: 0.7
                            font.pointSize: Math.max(1, window.font.pointSize - 1)
                        }

                        Repeater {
                            model: row.matchActions

                            Button {
                                required property var modelData
                                required property int index

                                Layout.alignment: Qt.AlignVCenter
                                implicitHeight: 26
                                topPadding: 2
                                bottomPadding: 2
                                leftPadding: 8
                                rightPadding: 8
                                text: modelData.text
                                font.pointSize: Math.max(1, window.font.pointSize - 1)
                                focusPolicy: Qt.NoFocus
                                // Live only where the model can run a row with one of its actions.
                                enabled: typeof results.runAction === "function"
                                onClicked: {
                                    list.currentIndex = row.matchIndex;
                                    results.runAction(row.matchIndex, index);
                                }
                            }
                        }
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                         && (window.searchText === "" || (window.queryDone && results.query === window.searchText))
                text: window.searchText === "" ? qsTr("Type to search") : qsTr("No results")
                color: window.palette.text
                opacity: 0.6
            }
        }
    }
}
