"""Fixtures of the end-to-end suite: the running program, stopped by its PID after each test, and a
screenshot of the display kept in the build folder when a test fails."""

import os
import re
import shutil

import pytest

import desktop


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid)
        path = desktop.screenshot(name)
        report.sections.append(("screenshot", path))
        for app in item.funcargs.get("apps", []) if hasattr(item, "funcargs") else []:
            app.dump_tree(os.path.join(desktop.ARTIFACTS, name + ".tree.txt"))
            if app.proc.poll() is not None:
                report.sections.append(("program", f"ended by itself with status {app.proc.returncode}"))
        log = os.path.join(os.environ["HOME"], "app.log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(desktop.ARTIFACTS, name + ".log"))


@pytest.fixture
def apps():
    """Starts programs with apps.start(); every one still running is ended after the test."""
    started = Started()
    yield started
    for app in started:
        app.stop()


class Started(list):
    def start(self, *args, **kw):
        app = desktop.App(*args, **kw)
        self.append(app)
        return app


def pytest_sessionfinish(session, exitstatus):
    # A test that cannot run here is reported to CTest as skipped (SKIP_RETURN_CODE), not as passed.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter and reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = 77
