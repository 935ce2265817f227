% Every bad input of host_bad_inputs.m in one Octave process, for valgrind: each its error with
% its identifier, and at the end nothing open.
%   octave-cli tests/octave/host_bad_inputs_at_once.m OCTAVE_DIR
args = argv();
octave_dir = make_absolute_filename(args{1});
addpath(octave_dir);
addpath(fileparts(mfilename('fullpath')));
work = tempname();
mkdir(work);
cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(work, 's'));
cases = host_bad_inputs(work, octave_dir);
for k = 1:rows(cases)
  X0 = [0; 0; 0; 1; 0];
  b = block_open('wheelset', X0, 2500, 1500);
  try
    eval([cases{k, 1} ';']);
    error('test:none', 'no error from %s', cases{k, 1});
  catch err
    assert(err.identifier, cases{k, 2});
  end
end
printf('octave host: %d bad inputs in one process\n', rows(cases));
