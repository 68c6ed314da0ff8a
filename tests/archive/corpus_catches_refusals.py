"""Shows that the corpus test fails an extractor that refuses archives unzip extracts.

Usage: corpus_catches_refusals.py CORPUS_TEST CORPUS. Runs the corpus test against a stand-in that
refuses every archive with one of our own messages, and succeeds only when the test fails it for
refusing go/test.zip, a plain archive that unzip extracts. Exits 77 (skipped) as the test does.
"""
import os
import stat
import subprocess
import sys
import tempfile

STAND_IN = """#!%s
import sys
print("Error reading zip file", file=sys.stderr)
sys.exit(1)
"""


def main():
    corpus_test, corpus = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        stand_in = os.path.join(folder, "refusing-extractor")
        with open(stand_in, "w") as f:
            f.write(STAND_IN % sys.executable)
        os.chmod(stand_in, stat.S_IRWXU)
        done = subprocess.run([sys.executable, corpus_test, stand_in, corpus], capture_output=True, text=True)
    print(done.stdout, end="")
    if done.returncode == 77:
        return 77
    caught = any(line.startswith("| go/test.zip | fails |") and "PROBLEM: refused, but unzip extracts it" in line
                 for line in done.stdout.splitlines())
    if done.returncode == 1 and caught:
        print("The corpus test fails the refusing stand-in, as it must.")
        return 0
    print("The corpus test let the refusing stand-in through (status %s)." % done.returncode)
    return 1


if __name__ == "__main__":
    sys.exit(main())
