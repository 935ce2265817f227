function make_mex(outdir, bits)
% MAKE_MEX  Builds the blocks with the mex command of the host this runs in.
%   make_mex             builds into build/make_mex/ in the project folder
%   make_mex(DIR)        builds into DIR
%   make_mex(DIR, BITS)  builds nothing: prints, one line for each block that the BITS-bit host build
%                        (64 or 32) has, then for each example block, the source and the compiler
%                        flags a build would use
% From any folder: addpath('/path/to/the/project'); make_mex(DIR). Each file built is named on a
% line of its own, with the help file (NAME.m, for `help NAME`) copied beside it.
%
% In Octave it also builds the Octave host (block_host, which opens any of these blocks: see
% `help block_open`) with its functions and the example's closed loop (tracking_blocks.m), and
% writes blocks.list there: each block's file name and S-function name, which block_open reads.
%
% The blocks, and the host builds each is made for, come from blocks/blocks.list. Each block is one
% source that includes the frame, which takes the host build from the target's pointer width: built
% here, that is this host's. GCC or Clang is assumed as the compiler. The example blocks of
% examples/blocks/blocks.list (the first-order lag) are built the same way into DIR/examples, apart
% from the blocks: addpath that folder as well to use them.
  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    outdir = fullfile(root, 'build', 'make_mex');
  end
  dryRun = nargin >= 2;
  if ~dryRun
    [~, maxsize] = computer();
    bits = 64;
    if maxsize < 2^32
      bits = 32;
    end
  end
  % Results are exact to the bit: the settings they rely on are the build's own, from one file.
  settings = fullfile(root, 'cmake', 'exact-flags.txt');
  flags = ['-O2 ' exact_flags(settings, bits, {'block'})];
  frame = ['-I' fullfile(root, 'frame')];
  [blocks, sfunctions] = blocks_for(fullfile(root, 'blocks', 'blocks.list'), bits);
  examples = blocks_for(fullfile(root, 'examples', 'blocks', 'blocks.list'), bits);
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if ~dryRun && ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  build_blocks(root, fullfile(root, 'blocks'), blocks, outdir, frame, flags, dryRun, isOctave);
  build_blocks(root, fullfile(root, 'examples', 'blocks'), examples, fullfile(outdir, 'examples'), frame, flags, ...
               dryRun, isOctave);
  if isOctave && ~dryRun
    build_octave_host(root, outdir, settings, bits, frame, blocks, sfunctions);
  end
end

function build_blocks(root, sources, blocks, outdir, frame, flags, dryRun, isOctave)
% Each block NAME of SOURCES/NAME/NAME.cpp into OUTDIR, with its help file beside it; a dry run
% prints its source and flags instead.
  if ~dryRun && ~isempty(blocks) && ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  for k = 1:numel(blocks)
    folder = fullfile(sources, blocks{k});
    source = fullfile(folder, [blocks{k} '.cpp']);
    if dryRun
      fprintf('%s %s %s\n', source, frame, flags);
      continue;
    end
    target = fullfile(outdir, [blocks{k} '.' mexext()]);
    if isOctave
      octave_mex(root, flags, {frame, source}, target);
    else
      mex(frame, '-compatibleArrayDims', ['CXXFLAGS=$CXXFLAGS ' flags], source, ...
          '-outdir', outdir, '-output', blocks{k});
    end
    fprintf('built %s\n', target);
    helpFile = fullfile(folder, [blocks{k} '.m']);
    if exist(helpFile, 'file')
      copyfile(helpFile, outdir);
    end
  end
end

function octave_mex(root, flags, sources, target)
% Octave's mex offers no mxCreateDoubleMatrix_700; a small adapter supplies it.
  old = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [flags ' -include ' fullfile(root, 'host', 'octave', 'adapter.h')]);
  mex(sources{:}, '-o', target);
  setenv('CXXFLAGS', old);
end

function build_octave_host(root, outdir, settings, bits, frame, blocks, sfunctions)
% The Octave host: the engine's code on Octave's libraries, with the exact flags of every object and
% of the mathematics (not a block's: the host catches what a block raises, as a C++ exception).
  here = fullfile(root, 'host', 'octave');
  target = fullfile(outdir, ['block_host.' mexext()]);
  octave_mex(root, ['-O2 ' exact_flags(settings, bits, {})], ...
             {frame, ['-I' fullfile(root, 'host')], fullfile(here, 'block_host.cpp'), ...
              fullfile(root, 'host', 'engine.cpp')}, target);
  fprintf('built %s\n', target);
  functions = dir(fullfile(here, '*.m'));
  for k = 1:numel(functions)
    copyfile(fullfile(here, functions(k).name), outdir);
  end
  list = fullfile(outdir, 'blocks.list');
  out = fopen([list '.part'], 'w');
  fprintf(out, '# The blocks built here: the file name, then the S-function name (read by block_open).\n');
  for k = 1:numel(blocks)
    fprintf(out, '%s %s\n', blocks{k}, sfunctions{k});
  end
  if fclose(out) ~= 0
    error('make_mex:write', 'cannot write %s', list);
  end
  movefile([list '.part'], list);
end

function flags = exact_flags(file, bits, extra)
% The compiler flags of an object from the settings file: the standard, the flags of every object, of
% a 32-bit x86 target when BITS is 32 (GCC and Clang on x86 are assumed), of the mathematics and of
% the EXTRA kinds ({'block'} for a block).
  kinds = [{'every', 'math'}, extra];
  if bits == 32
    kinds{end + 1} = 'x86-32';
  end
  flags = '';
  lines = regexp(fileread(file), '\r?\n', 'split');
  for k = 1:numel(lines)
    parts = regexp(lines{k}, '^([a-z0-9-]+): (.*)$', 'tokens', 'once');
    if isempty(parts)
      continue;
    end
    if strcmp(parts{1}, 'std')
      flags = [flags ' -std=c++' parts{2}];
    elseif any(strcmp(parts{1}, kinds))
      flags = [flags ' ' parts{2}];
    end
  end
  flags = strtrim(flags);
end

function [names, sfunctions] = blocks_for(listFile, bits)
% The names in the list whose line has a field for the BITS-bit host build, and their S-function names.
  names = {};
  sfunctions = {};
  lines = regexp(fileread(listFile), '\r?\n', 'split');
  for k = 1:numel(lines)
    fields = regexp(strtrim(lines{k}), '\s+', 'split');
    if isempty(fields{1}) || fields{1}(1) == '#' || numel(fields) < 3
      continue;
    end
    for f = 3:numel(fields)
      if strncmp(fields{f}, sprintf('%d:', bits), numel(sprintf('%d:', bits)))
        names{end + 1} = fields{1};
        sfunctions{end + 1} = fields{2};
      end
    end
  end
end
