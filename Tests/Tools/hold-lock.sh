# shellcheck shell=bash
# Sourced by the tests that need a file's named lock held by another
# process, taken the way the engine names it (the lock file is a hash of
# the file's path in the lock folder).
# hold_lock FOLDER FILE READY: a helper holds FILE's named lock in the lock
# folder FOLDER until killed; sets $holder to the helper's process and $lock
# to its lock file (empty when it did not take it in time). READY is a file
# the helper writes once it holds the lock.
hold_lock() {
  rm -f "$3"
  python3 - "$1" "$2" "$3" <<'PY' &
import fcntl, hashlib, os, sys, time
folder, locked, ready = sys.argv[1:]
os.makedirs(folder, mode=0o700, exist_ok=True)
path = os.path.join(folder, hashlib.sha256(("Global\\" + locked).encode()).hexdigest() + ".lock")
fd = os.open(path, os.O_CREAT | os.O_RDONLY, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
with open(ready, "w") as f:
    f.write(path)
time.sleep(600)
PY
  holder=$!
  for _ in $(seq 1 600); do [ -s "$3" ] && break; sleep 0.05; done
  lock=$(cat "$3" 2> /dev/null)
}
