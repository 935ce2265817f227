function b = block_open(name, varargin)
% BLOCK_OPEN  Opens a block (a level-1 MEX S-function built by make_mex) for simulation from Octave.
%
%   b = block_open(NAME, PARAM...)
%
% NAME is the block's file name, found on the load path as NAME.mex ('wheelset'), or a path to the
% file. The PARAMs are the block's dialog parameters, in order: block_open('wheelset', X0, Jzz, m1),
% block_open('decoupling', []). The block gets a host structure of its own, made as the project's
% engine makes it: the sizes request with the structure handed over (the S-function name, from
% blocks.list beside the file or else the file's name, in modelName), the sample time and the
% initial conditions. Then
%
%   x0 = block_initial(b)              the initial states
%   y  = block_outputs(b, t, x, u)     the outputs
%   dx = block_derivatives(b, t, x, u) the state derivatives
%   s  = block_sizes(b)                the sizes: states, outputs, inputs, ...
%   block_close(b)                     done with it
%
% b is a uint64 handle; any number of blocks may be open at once, the same file more than once.
% Errors, each with its identifier: block:load (no such file, or not a MEX file), block:sizes (the
% sizes request raised: its message), block:notBlock (the file answered, but not as a block),
% block:parameters (the block refused its parameters, with its message: a wrong shape, or one that
% is not a real, full double array; or they are not as many as it declares), block:unsupported
% (discrete states, or sizes left to the host). Each of these functions takes exactly the arguments
% shown: more, as fewer, are the error block:usage. See tracking_blocks.m for a whole model.
  if nargin < 1 || ~ischar(name) || rows(name) ~= 1
    error('block:usage', 'block_open(NAME, PARAM...): NAME is the block''s file name, as text');
  end
  [file, sfunction] = block_file(name);
  b = block_host('open', file, sfunction, varargin{:});
end

function [file, sfunction] = block_file(name)
% The file a name means, and the S-function name that blocks.list beside it gives it.
  ext = ['.' mexext()];
  if any(name == '/') || (numel(name) > numel(ext) && strcmp(name(end - numel(ext) + 1:end), ext))
    file = make_absolute_filename(name);
  else
    file = file_in_loadpath([name ext]);
  end
  if isempty(file) || ~exist(file, 'file')
    error('block:load', 'no block file %s on the load path (addpath the folder that holds it)', [name ext]);
  end
  [folder, base] = fileparts(file);
  sfunction = base;
  list = fullfile(folder, 'blocks.list');
  if exist(list, 'file')
    entries = regexp(fileread(list), '(?m)^(\S+)\s+(\S+)', 'tokens');
    for k = 1:numel(entries)
      if strcmp(entries{k}{1}, base)
        sfunction = entries{k}{2};
      end
    end
  end
end
