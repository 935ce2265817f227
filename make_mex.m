function make_mex(outdir)
% MAKE_MEX  Builds the wheelset and decoupling blocks with the mex command of the host this runs in.
%   make_mex        builds into the current folder
%   make_mex(DIR)   builds into DIR
% Each block is one source that includes the frame; GCC or Clang is assumed as the compiler.
  if nargin < 1
    outdir = pwd;
  end
  root = fileparts(mfilename('fullpath'));
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  frame = ['-I' fullfile(root, 'frame')];
  % Results are exact to the bit: no fused multiply-add, the C library's sin, cos and pow as called.
  flags = ['-O2 -ffp-contract=off -fvisibility=hidden -std=c++17 -fno-builtin-sin -fno-builtin-cos ' ...
           '-fno-builtin-pow -fno-builtin-sinl -fno-builtin-cosl'];
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  blocks = {'wheelset', 'decoupling'};
  for k = 1:numel(blocks)
    source = fullfile(root, 'blocks', blocks{k}, [blocks{k} '.cpp']);
    if isOctave
      % Octave's mex offers no mxCreateDoubleMatrix_700; a small adapter supplies it.
      old = getenv('CXXFLAGS');
      setenv('CXXFLAGS', [flags ' -include ' fullfile(root, 'host', 'octave', 'adapter.h')]);
      mex(frame, source, '-o', fullfile(outdir, [blocks{k} '.' mexext()]));
      setenv('CXXFLAGS', old);
    else
      mex(frame, '-compatibleArrayDims', ['CXXFLAGS=$CXXFLAGS ' flags], source, ...
          '-outdir', outdir, '-output', blocks{k});
    end
  end
end
