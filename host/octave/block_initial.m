function x0 = block_initial(varargin)
% BLOCK_INITIAL  The initial states of an open block, a column (empty for a block without states).
%
%   x0 = block_initial(b)      b from block_open
%
% They are what the block's initial conditions (flag 102) gave when it was opened, from its
% parameters (the Wheelset block's X0, for example).
  x0 = block_host('initial', varargin{:});
end
