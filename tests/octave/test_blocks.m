% Both blocks as a user calls them at the Octave prompt: sizes vectors, argument messages as Octave
% reports them, FLAG shapes and values, nlhs 0, parameters, and many calls in one process.
%   octave-cli tests/octave/test_blocks.m DIR      (DIR holds wheelset.mex and decoupling.mex)
1;

function expect_error(f, message)
  try
    f();
  catch err
    assert(err.message, message);
    return;
  end
  error('no error raised; expected "%s"', message);
end

function pages = resident()
  statm = sscanf(fileread('/proc/self/statm'), '%d');
  pages = statm(2);
end

args = argv();
addpath(args{1});
addpath(fileparts(mfilename('fullpath')));

% help NAME reads the help file beside each block; calls still reach the MEX file.
assert(~isempty(strfind(evalc('help wheelset'), 'yaw moment of inertia (kg m^2)')));
assert(~isempty(strfind(evalc('help decoupling'), 'algebraic loop')));

w = zeros(40, 1); w(1:8) = [5 0 5 2 0 0 1 3]; w(20) = 8480214; w(24) = 8192;
d = zeros(40, 1); d(1:8) = [0 0 8 8 0 1 1 1]; d(20) = 8480214; d(24) = 8192;
assert(wheelset(0, [], [], 0), w);
assert(decoupling(0, [], [], 0), d);
assert(wheelset(0, [], [], -0), w);
% No result asked for: the vector still comes back, in ans.
wheelset(0, [], [], 0);
assert(ans, w);

blocks = {@wheelset, 'wheelset', 'Wheelset'; @decoupling, 'decoupling', 'decoupling'};
for k = 1:rows(blocks)
  [f, file, name] = blocks{k, :};
  shown = [file ': MEX level1 S-function "' name '"'];
  flagmsg = [file ': The 4th right hand argument, FLAG, passed to MEX level1 S-function "' name '" must be an integer'];
  expect_error(@() f(), [shown ' must be called with at least 4 right hand arguments']);
  expect_error(@() f(0, [], []), [shown ' must be called with at least 4 right hand arguments']);
  expect_error(@() f(0), [shown ' must be called with at least 4 right hand arguments']);
  expect_error(@() deal_two(f), [shown ' called with too many left hand arguments']);
  for flag = {[], [0 0], [0; 0], 1i, 'a', true, 0.5, -0.5, 2^32, 2^31, Inf, -Inf, NaN, single(0), int8(0)}
    expect_error(@() f(0, [], [], flag{1}), flagmsg);
  end
  for flag = {1, -1, 9, 104, 2^31 - 1, -2^31}
    expect_error(@() f(0, [], [], flag{1}), [file ': Invalid flag passed to MEX level1 S-function "' name '"']);
  end
end

% Parameters reach the blocks, and their messages stay with the temporary structure.
assert(wheelset(0, [], [], 0, [1; 2; 3; 4; 5], 2500, 1500), w);
assert(wheelset(0, [], [], 0, [1; 2; 3; 4], 2500, 1500), w);
assert(wheelset(0, [], [], 0, 'text', {}, struct()), w);
assert(decoupling(0, [], [], 0, []), d);
assert(decoupling(0, [], [], 0, ones(3)), d);
% A state argument of the hand-over's row count without the marker, or without columns, carries no
% structure.
assert(wheelset(0, [1; 2; 3], [], 0), w);
assert(wheelset(0, zeros(3, 0), [], 0), w);
assert(wheelset(0, [0; 0; 8480229], [], 0), w);
% Marked, but with addresses no process can hold: in the first 64 KiB, in the upper half, or at or
% above 2^48.
assert(wheelset(0, [8; 0; 8480229], [], 0), w);
assert(decoupling(0, [65528; 0; 8480229], [], 0), d);
assert(wheelset(0, [0; -2147483648; 8480229], [], 0), w);
for high = [65536, 2^24, 2^31 - 1]
  assert(wheelset(0, [0; high; 8480229], [], 0), w);
  assert(decoupling(0, [0; high; 8480229], [], 0), d);
end

% Many calls in one process, succeeding and failing: memory stays flat.
for i = 1:2000
  wheelset(0, [], [], 0, [1; 2; 3; 4; 5], 2500, 1500);
end
before = resident();
for i = 1:100000
  wheelset(0, [], [], 0, [1; 2; 3; 4; 5], 2500, 1500);
end
for i = 1:100000
  try
    decoupling(0, [], [], 1);
  catch
  end
end
growth = (resident() - before) * 4096;
assert(growth < 2^20, sprintf('resident memory grew by %d bytes', growth));
printf('octave: all checks passed (memory growth %d bytes)\n', growth);
