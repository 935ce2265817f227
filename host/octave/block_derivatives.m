function dx = block_derivatives(varargin)
% BLOCK_DERIVATIVES  The state derivatives of an open block at states x and inputs u, a column.
%
%   dx = block_derivatives(b, t, x, u)      b from block_open
%
% The arguments are those of block_outputs. With block_outputs this is all an ode solver needs:
% see tracking_blocks.m.
  dx = block_host('derivatives', varargin{:});
end
