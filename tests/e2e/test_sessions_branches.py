"""Branch sessions with real git: the worktree verb and its probes checked against git rev-list,
merge requests declined and merged with the asking session told, a clean landing that removes
the worktree and its branch, uncommitted work that is kept, a worktree folder deleted by hand,
discards, and the worktree routes' refusals."""
import shutil

import pytest

from daemon_util import serving, wait_for
from sessions_util import curl
from verbs_util import VerbDaemon

# Probes come every fourth 5 s tick; a merge is watched on every tick.
PROBE_LIMIT = 60
WATCH_LIMIT = 40


@pytest.fixture(scope="module")
def daemon():
    yield from serving(VerbDaemon())


_names = iter(range(1000))


def branch_session(daemon, **body):
    """A parent session in a fresh repository and a branch session made from it:
    (parent id, parent window, branch id, branch record, repository)."""
    repo = daemon.repo(f"repo{next(_names)}")
    parent, window = daemon.start_session(f"/home/ubuntu/{repo.name}")
    status, reply = daemon.verb(parent, "worktree", {"name": "Feature work", **body})
    assert status == 200 and reply["ok"] is True, reply
    daemon.wait_screen(reply["window"], "ready")
    # A refresh that listed the windows just before this one opened may end the record until
    # the next refresh sees the window.
    record = wait_for(lambda: (s := daemon.session(reply["id"])) and "windowIndex" in s and s,
                      30, "the branch session has no window")
    return parent, window, reply["id"], record, repo


def real(daemon, virtual):
    return daemon.home / virtual.removeprefix("/home/ubuntu/")


def phase(daemon, sid):
    return (daemon.session(sid) or {}).get("branchMerge", {}).get("phase")


def test_the_worktree_verb_starts_a_branch_session_and_probes_it(daemon):
    parent, _, sid, s, repo = branch_session(daemon)
    assert s["worktreeBranch"] == "wt/feature-work" and s["branchParent"] == "main"
    assert s["branchRoot"] == f"/home/ubuntu/{repo.name}" and s["worktreeOf"] == parent
    assert s["title"] == "Feature work" and s["userTitled"] is True
    assert s["cwd"] == f"/home/ubuntu/.tandrel/worktrees/{repo.name}/feature-work"
    w = daemon.windows()[s["windowIndex"]]["options"]
    assert (w["@worktree"], w["@parent_branch"], w["@root_repo"]) == \
        ("wt/feature-work", "main", s["branchRoot"])
    folder = real(daemon, s["cwd"])
    assert daemon.git(repo, "worktree", "list").count(str(folder)) == 1

    daemon.commit(folder, "one.txt", "1")
    daemon.commit(folder, "two.txt", "2")
    daemon.commit(repo, "main.txt", "m")
    (folder / "loose.txt").write_text("x")

    def probed():
        info = (daemon.session(sid) or {}).get("branchInfo")
        return info if info and info["ahead"] == 2 else None
    info = wait_for(probed, PROBE_LIMIT, "no probe")
    assert info["ahead"] == int(daemon.git(folder, "rev-list", "--count", "main..HEAD"))
    assert info["behind"] == int(daemon.git(folder, "rev-list", "--count", "HEAD..main"))
    assert info["changed"] == 1


def test_request_decline_and_merge_tell_the_asking_session(daemon):
    parent, pwin, sid, s, repo = branch_session(daemon)
    folder = real(daemon, s["cwd"])
    daemon.commit(folder, "feature.txt", "done\n")
    assert daemon.verb(sid, "branch-request", {"askedBy": parent.lower()}) == (200, {"ok": True})
    assert daemon.session(sid)["branchMerge"]["askedBy"] == parent
    assert phase(daemon, sid) == "requested"
    assert daemon.verb(sid, "branch-decline") == (200, {"ok": True})
    assert "branchMerge" not in daemon.session(sid)
    daemon.wait_screen(pwin, "The user declined merging 'wt/feature-work' into 'main' for now.",
                       limit=60)

    daemon.verb(sid, "branch-request", {"askedBy": parent, "into": "main"})
    assert daemon.verb(sid, "branch-merge") == (200, {"ok": True})
    wait_for(lambda: phase(daemon, sid) == "merged" and "archivedAt" in daemon.session(sid),
             WATCH_LIMIT, "the merge never landed")
    assert (repo / "feature.txt").read_text() == "done\n"
    s = daemon.session(sid)
    assert s["folderMissing"] is True and "windowIndex" not in s and "branchInfo" not in s
    assert not folder.exists()
    assert daemon.git(repo, "branch", "--list", "wt/feature-work") == ""
    daemon.wait_screen(pwin, "'wt/feature-work' (session “Feature work”) is merged into 'main'.",
                       limit=60)


def test_a_merge_with_only_uncommitted_work_is_never_landed(daemon):
    _, _, sid, s, repo = branch_session(daemon)
    folder = real(daemon, s["cwd"])
    (folder / "draft.txt").write_text("not committed\n")
    assert daemon.verb(sid, "branch-merge", {"into": "main"}) == (200, {"ok": True})
    wait_for(lambda: phase(daemon, sid) == "conflicts", WATCH_LIMIT, "no conflicts phase")
    # The merge prompt is typed once the merge task has ended; from then on the watch looks.
    daemon.wait_screen(daemon.session(sid)["windowIndex"], "wt/feature-work", limit=60)

    # A second branch session, merged by hand: once the watch has landed it, it has also
    # looked at the first, which git calls landed too (it has no commits of its own).
    _, _, other, o, other_repo = branch_session(daemon)
    daemon.commit(real(daemon, o["cwd"]), "feature.txt", "f\n")
    # A target checked out nowhere: the engine cannot merge, so the merge is left to others.
    daemon.git(other_repo, "branch", "side")
    daemon.verb(other, "branch-merge", {"into": "side"})
    wait_for(lambda: phase(daemon, other) == "conflicts", WATCH_LIMIT, "no conflicts phase")
    daemon.git(other_repo, "branch", "-f", "side", "wt/feature-work")
    wait_for(lambda: "archivedAt" in daemon.session(other), WATCH_LIMIT, "no landing by hand")
    assert not real(daemon, o["cwd"]).exists()

    assert phase(daemon, sid) == "conflicts"
    assert (folder / "draft.txt").read_text() == "not committed\n"
    assert "archivedAt" not in daemon.session(sid)


def test_a_landing_with_uncommitted_work_keeps_the_worktree(daemon):
    _, _, sid, s, repo = branch_session(daemon)
    folder = real(daemon, s["cwd"])
    daemon.commit(folder, "feature.txt", "f\n")
    (folder / "feature.txt").write_text("edited after\n")
    assert daemon.verb(sid, "branch-merge", {"into": "main"}) == (200, {"ok": True})
    wait_for(lambda: phase(daemon, sid) == "conflicts", WATCH_LIMIT, "the dirty merge went on")
    daemon.git(repo, "merge", "-q", "--no-edit", "wt/feature-work")
    wait_for(lambda: phase(daemon, sid) == "merged", WATCH_LIMIT, "the hand merge was not seen")
    s = daemon.session(sid)
    assert s["branchMerge"]["detail"] == \
        "Merged, but the worktree still has uncommitted changes, so it was kept."
    assert "archivedAt" not in s and "windowIndex" in s
    assert (folder / "feature.txt").read_text() == "edited after\n"
    assert s["windowIndex"] in daemon.windows()


def test_a_worktree_deleted_by_hand_is_marked_missing(daemon):
    _, _, sid, s, repo = branch_session(daemon)
    shutil.rmtree(real(daemon, s["cwd"]))
    wait_for(lambda: daemon.session(sid).get("folderMissing") is True, PROBE_LIMIT,
             "the missing folder was not noticed")


def test_discards_and_the_worktree_routes(daemon):
    _, _, sid, s, repo = branch_session(daemon)
    folder = real(daemon, s["cwd"])
    assert curl(daemon, "POST", "/agent-sessions/worktree-discard",
                {"root": s["branchRoot"], "branch": s["worktreeBranch"], "session": sid.lower()}) \
        == (200, {"ok": True})
    wait_for(lambda: not folder.exists() and
             daemon.git(repo, "branch", "--list", "wt/feature-work") == "", 30,
             "the worktree or its branch stayed")
    assert "deletedAt" in (daemon.session(sid) or {"deletedAt": "dropped"})

    left = daemon.home / ".tandrel" / "worktrees" / repo.name / "left"
    daemon.git(repo, "worktree", "add", "-q", "-b", "wt/left", str(left))
    daemon.git(repo, "branch", "keep-me")
    root = f"/home/ubuntu/{repo.name}"
    for branch in ("keep-me", "--all", "wt/left"):
        assert curl(daemon, "POST", "/agent-sessions/worktree-discard",
                    {"root": root, "branch": branch}) == (200, {"ok": True})
    wait_for(lambda: not left.exists() and daemon.git(repo, "branch", "--list", "wt/left") == "",
             30, "the left-behind worktree stayed")
    assert daemon.git(repo, "branch", "--list", "keep-me").strip() == "keep-me"

    for body in ({"root": root}, {"branch": "wt/x"}, {"root": 1, "branch": "wt/x"}):
        assert curl(daemon, "POST", "/agent-sessions/worktree-discard", body) == \
            (400, {"error": "root and branch required"})
    for body in ({"dir": "/home/ubuntu/x"}, {"dir": "", "branch": "b"}):
        assert curl(daemon, "POST", "/agent-sessions/worktree-open", body) == \
            (400, {"error": "dir and branch required"})
    wt = "/home/ubuntu/.tandrel/worktrees/"
    for folder_text in ("/home/ubuntu", wt + "../../", wt + repo.name + "/./x",
                        wt + repo.name + "/../../../" + repo.name):
        assert curl(daemon, "POST", "/agent-sessions/worktree-open",
                    {"dir": folder_text, "branch": "wt/x"}) == \
            (400, {"error": "Not a Tandrel worktree"}), folder_text

    again = daemon.home / ".tandrel" / "worktrees" / repo.name / "again"
    daemon.git(repo, "worktree", "add", "-q", "-b", "wt/again", str(again))
    status, reply = curl(daemon, "POST", "/agent-sessions/worktree-open",
                         {"dir": f"{wt}{repo.name}/again", "branch": "wt/again", "root": root})
    assert status == 200, reply
    s = daemon.session(reply["id"])
    assert s["title"] == "wt/again" and s["worktreeBranch"] == "wt/again"
    assert s["branchRoot"] == root and "branchParent" not in s
    options = daemon.windows()[reply["window"]]["options"]
    assert options["@display"] == "wt/again" and options["@root_repo"] == root
