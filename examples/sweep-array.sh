#!/bin/sh
# One part of a sweep for each task of a Slurm job array; the arguments are the sweep's own options.
#   sbatch examples/sweep-array.sh --theta-count 401 --speed-count 401
# and when every task has ended: dist/bin/tracking join sweep-*.csv   (writes sweep.csv)
# A task stopped, preempted or requeued goes on from the runs it kept; one that had finished redoes
# nothing. TRACKING names the tool when it is not dist/bin/tracking under the submitting folder.
#SBATCH --array=1-16
#SBATCH --cpus-per-task=8
#SBATCH --requeue
#SBATCH --output=sweep-%a.log
#SBATCH --open-mode=append
exec "${TRACKING:-dist/bin/tracking}" --csv "sweep-$SLURM_ARRAY_TASK_ID.csv" sweep --threads "${SLURM_CPUS_PER_TASK:-1}" \
  --part "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" "$@"
