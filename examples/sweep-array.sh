#!/bin/sh
# One part of a sweep for each task of a Slurm job array. The first argument is the array's whole
# range, FIRST-LAST, as first submitted: task FIRST is part 1, task LAST part LAST-FIRST+1 of as many;
# the other arguments are the sweep's own options.
#   sbatch --array=1-16 examples/sweep-array.sh 1-16 --theta-count 401 --speed-count 401
# and when every task has ended: dist/bin/tracking join sweep-*.csv   (writes sweep.csv)
# A failed task is re-run alone with the same range (here task 3, part 3 of 16):
#   sbatch --array=3 examples/sweep-array.sh 1-16 --theta-count 401 --speed-count 401
# A task stopped, preempted or requeued goes on from the runs it kept; one that had finished redoes
# nothing. TRACKING names the tool when it is not dist/bin/tracking under the submitting folder.
#SBATCH --cpus-per-task=8
#SBATCH --requeue
#SBATCH --output=sweep-%a.log
#SBATCH --open-mode=append
range=${1:-}
first=${range%-*}
last=${range#*-}
case "$range" in
    *[!0-9-]*|*-*-*) bad=1 ;;
    [0-9]*-[0-9]*) bad= ;;
    *) bad=1 ;;
esac
if [ -n "$bad" ]; then
    echo "sweep-array.sh: the first argument must be the array's range FIRST-LAST (e.g. 1-16), not \"$range\"" >&2
    exit 2
fi
shift
task=${SLURM_ARRAY_TASK_ID:?sweep-array.sh runs as a task of a Slurm job array}
if [ "$task" -lt "$first" ] || [ "$task" -gt "$last" ] || [ "$first" -gt "$last" ]; then
    echo "sweep-array.sh: task $task is not in the range $range" >&2
    exit 2
fi
k=$((task - first + 1))
exec "${TRACKING:-dist/bin/tracking}" --csv "sweep-$k.csv" sweep --threads "${SLURM_CPUS_PER_TASK:-1}" \
  --part "$k/$((last - first + 1))" "$@"
