#!/usr/bin/env python3
"""The rehearsal's checks (demo.sh): each command prints what it saw, indented for the
transcript, and exits 0 when it is what it should be, 1 with "why: <reason>" as its last line
otherwise.

    checks.py sync RECORDS URL_PREFIX           the sync endpoint's records
    checks.py answers RESULTS normal|no-nolvex  a client's answers (browser page or ws_client.py)
    checks.py close RESULT CODE                 the close code a refused message got
    checks.py log FILE LINES                    the last lines of the plug-in's log
"""
import json
import sys

NO_LIBRARY_ANSWER = {"code": 60000, "method": "", "msg": "异常错误"}


def fail(reason):
    print("why: " + reason)
    sys.exit(1)


def out(text=""):
    print("   " + text)


def check_sync(records_path, url_prefix):
    with open(records_path, encoding="utf-8") as records:
        reports = [json.loads(line) for line in records if line.strip()]
    states = [r for r in reports if r["method"] == "SyncSocketState"]
    registrations = [r for r in reports if r["method"] == "SyncRegisterInfo"]
    for title, report in (("first socket-state report", states[0] if states else None),
                          ("registration report", registrations[0] if registrations else None)):
        if report is None:
            continue
        out("%s received:" % title)
        out("  POST http://%s%s" % (report["host"], report["url"]))
        out("  body %s" % report["body"])
        out("  answered %s%s" % (report["answer"],
                                 "" if not report["problems"] else
                                 " (problems: %s)" % "; ".join(report["problems"])))
    out("reports received: %d socket-state, %d registration" % (len(states), len(registrations)))
    bad = [r for r in reports if r["problems"]]
    if not states:
        fail("no socket-state report reached the sync endpoint")
    if len(registrations) != 1:
        fail("registration sent %d times, expected exactly once (accepted the first time)"
             % len(registrations))
    if bad:
        fail("%d report(s) the server refused: %s" % (len(bad), "; ".join(bad[0]["problems"])))
    wrong_base = [r for r in reports if not ("http://" + r["host"] + r["url"]).startswith(url_prefix)]
    if wrong_base:
        fail("a report went to http://%s%s, expected %s..."
             % (wrong_base[0]["host"], wrong_base[0]["url"], url_prefix))


def parse(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def expected_answer(request_text, mode):
    """What the answer to one request must satisfy: (description, test)."""
    if mode == "no-nolvex":
        return ("the error object %s" % json.dumps(NO_LIBRARY_ANSWER, ensure_ascii=False),
                lambda a: a == NO_LIBRARY_ANSWER)
    request = parse(request_text)
    if not isinstance(request, dict):
        return "code 10002 (not JSON)", lambda a: a.get("code") == 10002
    method = request.get("method")
    if method == "ping":
        return ("code 0, method ping, msg pong",
                lambda a: a.get("code") == 0 and a.get("method") == "ping" and a.get("msg") == "pong")
    if method == "echo":
        return ("code 0 and the same data back",
                lambda a: a.get("code") == 0 and a.get("method") == "echo"
                and a.get("data") == request.get("data"))
    return "code 10001 (unknown method)", lambda a: a.get("code") == 10001


def check_answers(results_path, mode):
    with open(results_path, encoding="utf-8") as results_file:
        results = json.load(results_file)
    if results.get("error"):
        fail("the client reported: %s" % results["error"])
    answers = results.get("answers", [])
    if not answers:
        fail("no answers")
    problems = []
    for item in answers:
        request = item.get("sent")
        if request is None:
            request = json.dumps(item["request"], ensure_ascii=False, separators=(",", ":"))
        description, test = expected_answer(request, mode)
        answer = parse(item["answer"])
        good = isinstance(answer, dict) and test(answer)
        out("%-4s %s" % ("ok" if good else "BAD", request[:70]))
        out("     -> %s" % item["answer"][:160])
        if not good:
            problems.append("answer to %s is %s, expected %s" % (request[:40], item["answer"][:80],
                                                                 description))
    if problems:
        fail(problems[0])


def check_close(result_path, code):
    with open(result_path, encoding="utf-8") as result_file:
        result = json.load(result_file)
    if "close_code" not in result:
        fail(result.get("error", "no close code"))
    out("closed by the host with code %s%s" % (result["close_code"],
                                               " (%s)" % result["reason"] if result["reason"] else ""))
    if result["close_code"] != int(code):
        fail("close code %s, expected %s" % (result["close_code"], code))


def show_log(path, count):
    with open(path, "rb") as log:
        lines = log.read().splitlines()
    out("%s: %d lines; the last %d:" % (path.rsplit("/", 1)[-1], len(lines), min(int(count), len(lines))))
    for raw in lines[-int(count):]:
        # The plug-in writes its own texts in the ANSI code page (936); requests pass through
        # in UTF-8.
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            text = raw.decode("gbk", "replace")
        out("  " + text[:200])
    if not lines:
        fail("the log is empty")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"sync": check_sync, "answers": check_answers, "close": check_close, "log": show_log}[command](*args)


if __name__ == "__main__":
    main()
