#!/bin/bash
# make cluster-test: the cluster recipes of docs/cluster.md on this machine.
#
#   tools/cluster-test.sh [BUILD_DIR]     as root, after tools/install-deps.sh cluster
#
# Starts a one-node Slurm cluster (munged, slurmctld and slurmd, every file of
# theirs in a temporary folder, all traffic on 127.0.0.1), installs the built
# programs into a temporary prefix put first on PATH, with the calibration
# files in its share/lamina/calib, and runs the job script lamina-array.sh
# taken from docs/cluster.md as it stands there:
#   1. an array of 4 tasks over 24 cubes and a broken one: every cube is
#      converted exactly once, the broken one is in exactly one task's failure
#      list, the other lists are empty;
#      After the array, the catalogue job lamina-catalogue.sh (submitted with
#      --dependency=afterany on the array) builds the SQLite catalogue and the
#      gallery from the array's records: a row per cube, the broken one
#      failed;
#   2. one task is cancelled half-way (it is still reading a cube of 256 GiB,
#      a sparse file, for its digest): the archive is left incomplete, and
#      the same array submitted again completes it, converting only the rest;
#   3. the GNU parallel recipe with this machine as its only host
#      (-S :) converts the archive of the first run.
# Every daemon it started is stopped by its process id when it ends, also
# when a check fails; the temporary folder is removed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
document=$root/docs/cluster.md
node=lamina-node
shares=4
good_cubes=24

say() { echo "cluster-test: $*"; }
fail() {
  echo "cluster-test: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "run as root: the Slurm and munge daemons run as root here"
for command in munged mungekey slurmctld slurmd sbatch squeue scancel sinfo parallel cmake sqlite3; do
  command -v "$command" > /dev/null || fail "$command is missing (tools/install-deps.sh cluster installs it)"
done
[ -x "$build/lamina-batch" ] || fail "no $build/lamina-batch: build first (make build)"

# A block of docs/cluster.md between "<!-- begin NAME -->" and "<!-- end NAME -->",
# with the indentation of a code block taken away.
document_block() {
  local text
  text=$(sed -n "/^<!-- begin $1 -->\$/,/^<!-- end $1 -->\$/p" "$document" | sed '1d;$d' | sed 's/^    //')
  [ -n "$(echo "$text" | tr -d '[:space:]')" ] || fail "no block \"$1\" in $document"
  printf '%s\n' "$text" | sed '/./,$!d'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/lamina-cluster.XXXXXX")
chmod 0755 "$work"
daemons=()        # process ids, in the order started
daemon_names=()

# Cancels what is left on the cluster, stops each daemon by its process id
# (TERM, then KILL after 10 s), shows the logs when a check failed, and
# removes the temporary folder.
finish() {
  local status=$? i pid waited
  set +e
  trap - EXIT INT TERM
  if [ ${#daemons[@]} -ge 3 ]; then
    scancel --full --user=root > /dev/null 2>&1
    for ((waited = 0; waited < 100; waited++)); do
      [ -z "$(squeue -h -o %i 2> /dev/null)" ] && break
      sleep 0.1
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    pid=${daemons[i]}
    kill -TERM "$pid" 2> /dev/null
    for ((waited = 0; waited < 100; waited++)); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2> /dev/null && kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    say "stopped ${daemon_names[i]} (process $pid)"
  done
  if [ "$status" != 0 ]; then
    for log in "$work"/log/*.out "$work"/log/jobcomp.txt "$work"/pass*/slurm-*.out "$work"/pass3/parallel.out; do
      [ -f "$log" ] || continue
      echo "---- ${log#"$work"/} (last lines)" >&2
      tail -n 15 "$log" >&2
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

started=$SECONDS
# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# A TCP port on 127.0.0.1 that nothing answers on, from $1 upwards.
free_port() {
  local port=$1
  while (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; do port=$((port + 1)); done
  echo "$port"
}

# ---- The programs, installed as a package would install them.
cmake --install "$build" --prefix "$work/prefix" > /dev/null
export PATH="$work/prefix/bin:$PATH"
[ "$(command -v lamina-batch)" = "$work/prefix/bin/lamina-batch" ] || fail "lamina-batch on PATH is not the installed one"
mkdir -p "$work/archive"
lamina-sample --calib "$work/prefix/share/lamina/calib" "$work/sample.qub"
for ((i = 0; i < good_cubes; i++)); do cp "$work/sample.qub" "$(printf '%s/archive/cube-%02d.qub' "$work" "$i")"; done
printf 'END\r\n' > "$work/archive/broken.qub"  # a label without ^QUBE: refused
broken=$work/archive/broken.qub

# ---- munged, with its key, socket, seed, pid and log files in the temporary folder.
mkdir -m 0700 "$work/munge-key"
mkdir -m 0755 "$work/munge" "$work/log" "$work/etc" "$work/run" "$work/state" "$work/spool"
socket=$work/munge/munge.socket
mungekey --create --keyfile="$work/munge-key/munge.key"
munged --foreground --socket="$socket" --key-file="$work/munge-key/munge.key" \
  --log-file="$work/log/munged.log" --pid-file="$work/run/munged.pid" --seed-file="$work/munge-key/munged.seed" \
  > "$work/log/munged.out" 2>&1 &
daemons+=($!) && daemon_names+=(munged)
wait_until 10 test -S "$socket" || fail "munged did not open $socket"

# ---- slurmctld and slurmd: no cgroups, no accounting, loopback only.
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
hardware=$(slurmd -C | sed -n '1{s/^NodeName=[^ ]* //; s/ RealMemory=[0-9]*//; p}')
export SLURM_CONF=$work/etc/slurm.conf
cat > "$SLURM_CONF" << EOF
ClusterName=lamina
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/log/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MinJobAge=600
ReturnToService=2
MailProg=/bin/true
MpiDefault=none
NodeName=$node NodeAddr=127.0.0.1 $hardware RealMemory=1000 State=UNKNOWN
PartitionName=batch Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D > "$work/log/slurmctld.out" 2>&1 &
daemons+=($!) && daemon_names+=(slurmctld)
slurmd -D -N "$node" > "$work/log/slurmd.out" 2>&1 &
daemons+=($!) && daemon_names+=(slurmd)
node_idle() { [ "$(sinfo -h -n "$node" -o %T 2> /dev/null)" = idle ]; }
wait_until 30 node_idle || fail "node $node did not come up idle"
say "cluster up in $((SECONDS - started)) s: $node ($hardware), slurmctld port $ctld_port, slurmd port $slurmd_port"

# ---- Helpers for the runs.
array_done() { [ -z "$(squeue -h -j "$1" -o %i 2> /dev/null)" ]; }
# Submits the job script from the current folder as an array of $shares
# tasks, as docs/cluster.md submits it but with one CPU per task on this
# small node; prints the job id.
submit_array() { sbatch --parsable --array=0-$((shares - 1)) --cpus-per-task=1 lamina-array.sh; }
# "TASK STATE" of each task of an array, sorted by task.
task_states() { squeue -h -t all -j "$1" -o '%K %T' | sort -n; }
# The sums "CONVERTED PROBLEMS SKIPPED FAILED" of the summary lines in the files given.
summary_sums() {
  sed -n 's/^Converted \([0-9]*\) (\([0-9]*\) with problems), skipped \([0-9]*\), failed \([0-9]*\) in .*/\1 \2 \3 \4/p' "$@" |
    awk '{ c += $1; p += $2; s += $3; f += $4; n++ } END { print c + 0, p + 0, s + 0, f + 0, n + 0 }'
}
# The task (share) that holds cube path $2 of list $1: its place in the sorted list modulo the shares.
share_of() {
  local place
  place=$(LC_ALL=C sort "$1" | grep -n -x -F "$2" | cut -d: -f1)
  echo $(((place - 1) % shares))
}
# Whether cube $1 (its name without .qub) has a record saying "converted" and
# its 352 images in folder $2.
converted() {
  local images
  grep -q '"outcome": "converted"' "images/$1.json" 2> /dev/null || return 1
  images=$(find "$2" -maxdepth 1 -name "$1 - \[*\] *.png" | wc -l)
  [ "$images" = 352 ]
}
# Checks a run over the archive of 24 cubes and the broken one: every good
# cube converted with its images in "images" (per cube folder with $1 =
# subdirs), the broken one failed and listed in failed-$task.txt only, the
# other failure lists empty.
check_archive() {
  local layout=$1 share i stem folder
  share=$(share_of cubes.txt "$broken")
  for ((i = 0; i < good_cubes; i++)); do
    stem=$(printf 'cube-%02d' "$i")
    folder=images
    [ "$layout" = subdirs ] && folder=images/$stem
    converted "$stem" "$folder" || fail "$(pwd): $stem is not converted with its 352 images"
  done
  grep -q '"outcome": "failed"' images/broken.json || fail "$(pwd): no record of broken.qub saying failed"
  for ((i = 0; i < shares; i++)); do
    if [ "$i" = "$share" ]; then
      [ "$(cat "failed-$i.txt")" = "$broken" ] || fail "$(pwd): failed-$i.txt does not list only $broken"
    else
      [ ! -s "failed-$i.txt" ] || fail "$(pwd): failed-$i.txt is not empty"
    fi
  done
}

script=$(document_block lamina-array.sh)
catalogue_script=$(document_block lamina-catalogue.sh)
parallel_recipe=$(document_block "parallel recipe")

# ---- 1. The array over the archive with the broken cube.
phase=$SECONDS
mkdir "$work/pass1" && cd "$work/pass1"
printf '%s\n' "$script" > lamina-array.sh
find "$work/archive" -name '*.qub' > cubes.txt
job=$(submit_array)
wait_until 90 array_done "$job" || fail "array $job did not end within 90 s"
states=$(task_states "$job")
expected=$(for ((i = 0; i < shares; i++)); do
  if [ "$i" = "$(share_of cubes.txt "$broken")" ]; then echo "$i FAILED"; else echo "$i COMPLETED"; fi
done)
[ "$states" = "$expected" ] || fail "array $job ended as $(tr '\n' ' ' <<< "$states"), expected $(tr '\n' ' ' <<< "$expected")"
read -r converted_sum problems skipped failed summaries <<< "$(summary_sums slurm-"$job"_*.out)"
[ "$summaries $converted_sum $problems $skipped $failed" = "$shares $good_cubes 0 0 1" ] ||
  fail "the $summaries task summaries add up to converted $converted_sum, problems $problems, skipped $skipped, failed $failed"
check_archive subdirs
say "1. array $job: $good_cubes cubes converted once each, broken.qub failed in task $(share_of cubes.txt "$broken") only ($((SECONDS - phase)) s)"
printf '%s\n' "$catalogue_script" > lamina-catalogue.sh
catalogue_job=$(sbatch --parsable --dependency=afterany:"$job" lamina-catalogue.sh)
wait_until 90 array_done "$catalogue_job" || fail "catalogue job $catalogue_job did not end within 90 s"
[ "$(sqlite3 archive.db 'SELECT count(*), sum(outcome = '"'failed'"') FROM cubes')" = "$((good_cubes + 1))|1" ] ||
  fail "archive.db holds $(sqlite3 archive.db 'SELECT count(*) FROM cubes') cubes, expected $((good_cubes + 1)) with 1 failed"
[ "$(sqlite3 archive.db 'PRAGMA integrity_check')" = ok ] || fail "archive.db fails its integrity check"
[ -s gallery/index.html ] || fail "the catalogue job wrote no gallery"
say "1. catalogue job $catalogue_job after the array: archive.db holds the $((good_cubes + 1)) cubes, and the gallery"

# ---- 2. A task cancelled half-way, and the array submitted again.
phase=$SECONDS
mkdir "$work/pass2" "$work/archive2" && cd "$work/pass2"
printf '%s\n' "$script" > lamina-array.sh
for ((i = 0; i < good_cubes; i++)); do
  ln "$(printf '%s/archive/cube-%02d.qub' "$work" "$i")" "$work/archive2/"
done
arriving=$work/archive2/cube-13.qub  # the task reads it for its digest until it is cancelled
rm "$arriving" && truncate -s 256G "$arriving"
find "$work/archive2" -name '*.qub' > cubes.txt
victim=$(share_of cubes.txt "$arriving")
# The names of the cubes of the victim's share before the arriving one ($1 =
# before) or after it ($1 = after).
victim_cubes() {
  LC_ALL=C sort cubes.txt | awk -v share="$victim" -v shares="$shares" -v cube="$arriving" -v part="$1" '
    (NR - 1) % shares == share {
      if ($0 == cube) { seen = 1; next }
      sub(/.*\//, ""); sub(/\.qub$/, "")
      if ((part == "after") == (seen == 1)) print
    }'
}
before=$(victim_cubes before)
after=$(victim_cubes after)
if [ -z "$before" ] || [ -z "$after" ]; then fail "the cube that is still arriving is not in the middle of its share"; fi
job=$(submit_array)
converted_before() {
  local stem
  for stem in $before; do converted "$stem" "images/$stem" || return 1; done
}
wait_until 60 converted_before || fail "task $victim of array $job did not convert $(tr '\n' ' ' <<< "$before")"
[ "$(squeue -h -j "${job}_$victim" -o %T)" = RUNNING ] || fail "task $victim of array $job is not running"
scancel "${job}_$victim"
# SIGTERM stops the task within a second, also while it reads the huge cube.
log=slurm-${job}_$victim.out
signalled() { grep -q 'CANCELLED AT' "$log"; }
wait_until 30 signalled || fail "no cancellation noted in $log"
stopped() { [ "$(squeue -h -j "${job}_$victim" -o %T 2> /dev/null)" != RUNNING ]; }
wait_until 10 stopped || fail "task $victim of array $job still runs 10 s after scancel"
wait_until 90 array_done "$job" || fail "array $job did not end within 90 s"
[ "$(task_states "$job" | grep "^$victim ")" = "$victim CANCELLED" ] ||
  fail "task $victim of array $job was not cancelled: $(task_states "$job" | tr '\n' ' ')"
grep -q '^Interrupted: [1-9][0-9]* cubes not started' "$log" || fail "$log shows no interrupted run"
left=0
for stem in $after; do [ -e "images/$stem.json" ] || left=$((left + 1)); done
[ "$left" -gt 0 ] || fail "task $victim of array $job converted all of its share after scancel"
done_first=0
for ((i = 0; i < good_cubes; i++)); do
  stem=$(printf 'cube-%02d' "$i")
  converted "$stem" "images/$stem" && done_first=$((done_first + 1))
done
rm "$arriving" && cp "$work/sample.qub" "$arriving"  # it has arrived
rerun=$(submit_array)
wait_until 90 array_done "$rerun" || fail "array $rerun did not end within 90 s"
[ "$(task_states "$rerun" | awk '{ print $2 }' | sort -u)" = COMPLETED ] ||
  fail "array $rerun: $(task_states "$rerun" | tr '\n' ' ')"
read -r converted_sum problems skipped failed summaries <<< "$(summary_sums slurm-"$rerun"_*.out)"
[ "$summaries $converted_sum $problems $skipped $failed" = \
  "$shares $((good_cubes - done_first)) 0 $done_first 0" ] ||
  fail "array $rerun converted $converted_sum, skipped $skipped, failed $failed; expected $((good_cubes - done_first)) and $done_first skipped"
for ((i = 0; i < good_cubes; i++)); do
  stem=$(printf 'cube-%02d' "$i")
  converted "$stem" "images/$stem" || fail "$stem is not converted after array $rerun"
done
for ((i = 0; i < shares; i++)); do
  [ ! -s "failed-$i.txt" ] || fail "failed-$i.txt of array $rerun is not empty"
done
say "2. array $job: task $victim cancelled half-way with $done_first of $good_cubes cubes done;" \
  "array $rerun converted the other $((good_cubes - done_first)) ($((SECONDS - phase)) s)"

# ---- 3. GNU parallel with this machine as its only host.
phase=$SECONDS
mkdir "$work/pass3" && cd "$work/pass3"
cp "$work/pass1/cubes.txt" .
local_recipe=${parallel_recipe/-S host1,host2,host3,host4/-S :}
[ "$local_recipe" != "$parallel_recipe" ] || fail "the parallel recipe of docs/cluster.md names no hosts host1,host2,host3,host4"
status=0
mkdir "$work/home"  # GNU parallel keeps its files in $HOME/.parallel
HOME=$work/home bash -c "$local_recipe" > parallel.out 2>&1 || status=$?
[ "$status" = 1 ] || fail "GNU parallel ended with status $status, expected 1 (one share with the broken cube)"
read -r converted_sum problems skipped failed summaries <<< "$(summary_sums parallel.out)"
[ "$summaries $converted_sum $problems $skipped $failed" = "$shares $good_cubes 0 0 1" ] ||
  fail "the $summaries GNU parallel summaries add up to converted $converted_sum, skipped $skipped, failed $failed"
check_archive flat
say "3. GNU parallel -S : converted the $good_cubes cubes once each, broken.qub failed in share" \
  "$(share_of cubes.txt "$broken") only ($((SECONDS - phase)) s)"

cd "$root"
say "all checks passed in $((SECONDS - started)) s"
