% The Octave host (block_open and the rest, dist/octave) against the engine: the same seeded states,
% inputs and parameters that the engine's cross-build run wrote give the same bits in every output
% and derivative, for every block it wrote; several blocks open at once keep apart; and each bad
% input, tried in a fresh Octave, is an error with its identifier that leaves the process alive.
%   octave-cli tests/octave/test_host.m OCTAVE_DIR ENGINE_DIR
% OCTAVE_DIR: what make_mex built; ENGINE_DIR: what build/PRESET/mex/cross_build wrote there.
1;

function params = read_params(file)
  params = {};
  lines = strsplit(strtrim(fileread(file)), "\n");
  for k = 1:numel(lines)
    fields = strsplit(strtrim(lines{k}), ' ');
    m = str2double(fields{1});
    n = str2double(fields{2});
    values = zeros(m, n);
    values(:) = hex2num(fields(3:end));
    params{end + 1} = values;
  end
end

function [width, results] = read_layout(file)
  text = fileread(file);
  width = sscanf(regexp(text, 'inputs (\d+)', 'tokens', 'once'){1}, '%d');
  results = sscanf(regexp(text, 'results (\d+)', 'tokens', 'once'){1}, '%d');
  runtime = regexp(text, 'runtime([^\n]*)', 'tokens', 'once'){1};
  width(2) = numel(strsplit(strtrim(runtime), ' ')) * ~isempty(strtrim(runtime));
end

% Every vector of one block through the host: the count of values compared, and of those that differ.
function [compared, differing] = compare_block(b, vectors, width, results)
  s = block_sizes(b);
  assert(s.states + s.inputs, width(1));
  assert(s.outputs + s.states, results);
  compared = 0;
  differing = 0;
  for k = 1:columns(vectors)
    v = vectors(:, k);
    x = v(1:s.states);
    u = v(s.states + 1:width(1));
    got = block_outputs(b, 0, x, u);
    if s.states > 0
      got = [got; block_derivatives(b, 0, x, u)];
    end
    want = v(sum(width) + 1:end);
    same = typecast(got, 'uint64') == typecast(want, 'uint64');
    compared += numel(same);
    differing += sum(~same);
  end
end

args = argv();
octave_dir = make_absolute_filename(args{1});
engine_dir = make_absolute_filename(args{2});
addpath(octave_dir);
% The example blocks, which make_mex builds apart from the blocks.
addpath(fullfile(octave_dir, 'examples'));
addpath(fileparts(mfilename('fullpath')));

% help for each function, from the files beside the host.
for name = {'block_open', 'block_initial', 'block_outputs', 'block_derivatives', 'block_sizes', 'block_close', 'tracking_blocks'}
  assert(~isempty(strfind(evalc(['help ' name{1}]), upper(name{1}))), ['no help for ' name{1}]);
end

% The example lag's help file, found beside it as the blocks' are.
assert(~isempty(strfind(evalc('help lag'), 'S-function name "lag"')), 'no help for lag');

% The bit comparison, with every block of the engine's run open at once.
layouts = dir(fullfile(engine_dir, '*.layout'));
assert(numel(layouts) >= 2, 'the engine wrote fewer than two blocks');
handles = {};
for k = 1:numel(layouts)
  name = layouts(k).name(1:end - 7);
  params = read_params(fullfile(engine_dir, [name '.params']));
  handles{k} = block_open(name, params{:});
end
% Another Wheelset, open among them with parameters of its own, keeps them.
other = block_open('wheelset', (1:5)', 4, 2);
assert(block_initial(other), (1:5)');
for k = 1:numel(layouts)
  name = layouts(k).name(1:end - 7);
  [width, results] = read_layout(fullfile(engine_dir, layouts(k).name));
  f = fopen(fullfile(engine_dir, [name '.bin']), 'r');
  vectors = fread(f, Inf, 'double=>double');
  fclose(f);
  vectors = reshape(vectors, sum(width) + results, []);
  [compared, differing] = compare_block(handles{k}, vectors, width, results);
  printf('%s: %d vectors, %d outputs and derivatives compared, %d differ in any bit\n', ...
         name, columns(vectors), compared, differing);
  assert(differing, 0);
end
assert(block_derivatives(other, 0, (1:5)', [3; 8]), [5; cos(1) * 4; sin(1) * 4; 1.5; 2]);
cellfun(@block_close, [handles {other}]);

% Each bad input in a fresh Octave: its error, with its identifier, and the process goes on.
work = tempname();
mkdir(work);
cleanup = onCleanup(@() confirm_recursive_rmdir(false) || rmdir(work, 's'));
octave = sprintf('"%s" --no-gui --norc --no-history -q', fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'));
cases = host_bad_inputs(work, octave_dir);
for k = 1:rows(cases)
  [code, id, words] = cases{k, :};
  script = sprintf(['addpath(''%s''); X0 = [0; 0; 0; 1; 0]; b = block_open(''wheelset'', X0, 2500, 1500); ' ...
                    'try, %s; printf(''no error\\n''); catch err, printf(''[%%s] %%s\\n'', err.identifier, err.message); end; ' ...
                    'printf(''alive\\n'');'], octave_dir, code);
  [status, out] = system(sprintf('%s --eval %s 2>&1', octave, ['"' strrep(script, '"', '\"') '"']));
  ok = status == 0 && ~isempty(strfind(out, ['[' id '] '])) && ~isempty(strfind(out, words)) && ...
       ~isempty(regexp(out, 'alive\s*$', 'once'));
  if ~ok
    error('bad input %d, %s: expected [%s] with "%s", the process alive; got status %d:\n%s', k, code, id, words, status, out);
  end
end
printf('octave host: %d bad inputs, each in a fresh Octave: its error and identifier, the process alive\n', rows(cases));
