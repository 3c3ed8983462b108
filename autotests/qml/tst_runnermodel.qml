import QtQuick 2.15
import QtTest 1.15
import org.lumora.runnermodel 2.0

// The model in a real QML engine over the sample runner plugin, which answers "foo" (after a pause)
// with the matches "foo" and "bar", and nothing else.
TestCase {
    id: testCase

    name: "RunnerModel"

    // Generous: the suite runs under sanitizers on a loaded machine.
    readonly property int timeout: 30000

    Component {
        id: modelComponent

        RunnerModel {}
    }

    // A view declares both at once: the text must be searched, by the one runner.
    Component {
        id: singleRunnerComponent

        RunnerModel {
            runners: ["samplerunner"]
            query: "foo"
        }
    }

    // One item per row, holding the row's roles as QML sees them.
    Component {
        id: rowsComponent

        Repeater {
            delegate: Item {
                readonly property var roles: ({
                    display: model.display,
                    label: model.label,
                    description: model.description,
                    id: model.id,
                    runnerid: model.runnerid,
                    runnerName: model.runnerName,
                    type: model.type,
                    relevance: model.relevance,
                    enabled: model.enabled,
                    actionCount: model.actions.length
                })
            }
        }
    }

    SignalSpy {
        id: runningSpy

        signalName: "runningChanged"
    }

    function createModel() {
        const model = createTemporaryObject(modelComponent, testCase);
        verify(model);
        return model;
    }

    // Sets @p text and waits until the query the model reports is @p shown and it is done.
    function query(model, text, shown) {
        runningSpy.clear();
        runningSpy.target = model;
        model.query = text;
        tryCompare(model, "query", shown, timeout);
        runningSpy.wait(timeout);
        tryCompare(model, "running", false, timeout);
    }

    function rowsOf(model) {
        const repeater = createTemporaryObject(rowsComponent, testCase, {model: model});
        verify(repeater);
        compare(repeater.count, model.count);
        const rows = [];
        for (let i = 0; i < repeater.count; ++i) {
            rows.push(repeater.itemAt(i).roles);
        }
        // The model keeps the order in which matches arrived; what is checked here is which rows exist.
        rows.sort((a, b) => a.label < b.label ? -1 : a.label > b.label ? 1 : 0);
        return rows;
    }

    function labels(model) {
        return rowsOf(model).map(row => row.label);
    }

    function test_query_data() {
        return [
            {tag: "answered", text: "foo", shown: "foo", labels: ["bar", "foo"]},
            // The manager trims the text; the runner sees, and the model reports, "foo".
            {tag: "padded", text: "  foo ", shown: "foo", labels: ["bar", "foo"]},
            {tag: "unanswered", text: "foobar", shown: "foobar", labels: []},
        ];
    }

    function test_query(data) {
        const model = createModel();
        compare(model.count, 0);
        compare(model.running, false);
        query(model, data.text, data.shown);
        compare(model.count, data.labels.length);
        compare(labels(model), data.labels);
    }

    function test_roles() {
        const model = createModel();
        query(model, "foo", "foo");
        const rows = rowsOf(model);
        compare(rows.length, 2);
        const expected = [
            {display: "bar", label: "bar", id: "bar", relevance: 0.2},
            {display: "foo", label: "foo", id: "foo", relevance: 0.1},
        ];
        for (let i = 0; i < rows.length; ++i) {
            const row = rows[i];
            for (const role in expected[i]) {
                compare(row[role], expected[i][role], row.label + ": " + role);
            }
            compare(row.description, "", row.label + ": description");
            compare(row.runnerid, "samplerunner", row.label + ": runnerid");
            compare(row.runnerName, "DBus runner test", row.label + ": runnerName");
            compare(row.type, 100, row.label + ": type (exact match)");
            compare(row.enabled, true, row.label + ": enabled");
            compare(row.actionCount, 0, row.label + ": actions");
        }
    }

    // running is true from the launch of a query until it is done.
    function test_running() {
        const model = createModel();
        query(model, "foo", "foo");
        verify(runningSpy.count >= 2, "runningChanged was emitted " + runningSpy.count + " times");
        compare(runningSpy.signalArguments[0][0], true);
        compare(runningSpy.signalArguments[runningSpy.count - 1][0], false);
        compare(model.running, false);
    }

    // A front end shows "No results" from count: rows of the query before must not stay.
    function test_rowsOfEarlierQueryGo() {
        const model = createModel();
        query(model, "foo", "foo");
        compare(model.count, 2);
        query(model, "fo", "fo");
        tryCompare(model, "count", 0, timeout);
        compare(labels(model), []);
        // And back: the same text as before is a new query with its rows again.
        query(model, "foo", "foo");
        compare(labels(model), ["bar", "foo"]);
    }

    function test_queryWithRunners() {
        const model = createTemporaryObject(singleRunnerComponent, testCase);
        verify(model);
        tryCompare(model, "query", "foo", timeout);
        tryCompare(model, "count", 2, timeout);
        tryCompare(model, "running", false, timeout);
        compare(labels(model), ["bar", "foo"]);
    }
}
